// Where the recogniser's language models are: one pocketsphinx model set per
// locale, and "en-US" is the only one any registry ships.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::worker::speech {

struct ModelFiles {
  std::string acousticModel;  // folder
  std::string languageModel;
  std::string dictionary;
};

// The model files of `locale` under the pocketsphinx model folder; none for a
// locale that has no model set.
std::optional<ModelFiles> modelFiles(std::string_view locale);

// True when every file of the locale's model set is present.
bool modelFilesInstalled(std::string_view locale);

}  // namespace nuvaro::worker::speech
