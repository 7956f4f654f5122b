/*
 * Maps a locale to its model paths, built from a folder fixed at compile time, and checks on disk
 * that they exist.
 */
#include "worker/engines/speech/recognizer/recognizer_models.h"

#include <filesystem>
#include <system_error>

namespace nuvaro::worker::speech {

std::optional<ModelFiles> modelFiles(std::string_view locale) {
  if (locale != "en-US") return std::nullopt;
  const std::string folder = std::string(NUVARO_POCKETSPHINX_MODELDIR) + "/en-us/";
  return ModelFiles{folder + "en-us", folder + "en-us.lm.bin", folder + "cmudict-en-us.dict"};
}

bool modelFilesInstalled(std::string_view locale) {
  auto files = modelFiles(locale);
  if (!files) return false;
  // With an error code, these checks answer false for a path that cannot be examined instead of
  // throwing.
  std::error_code error;
  return std::filesystem::is_directory(files->acousticModel, error) &&
         std::filesystem::is_regular_file(files->languageModel, error) &&
         std::filesystem::is_regular_file(files->dictionary, error);
}

}  // namespace nuvaro::worker::speech
