// The per-language texts that instruct the language model: the instructions
// of the eight enrichment and supersede calls, the supersede labels, the
// counterpart-names note and the answer step's tool section.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include "worker/protocol/answer.h"

namespace nuvaro::worker {

struct Prompts {
  bool isEnglish = false;  // also selects the English output types
  std::string_view summary;
  std::string_view actionItems;
  std::string_view theirActionItems;
  std::string_view keyLines;
  std::string_view events;
  std::string_view speakerNames;
  std::string_view changes;
  std::string_view changeCheck;
  std::string_view newEvent;
  std::string_view earlierEvent;
  std::string_view earlierEvents;

  // The English table exactly when `language` is "en"; the Japanese one for
  // every other code ("ja", "", "EN", "en-US", "fr" ...).
  static Prompts forLanguage(std::string_view language);

  // The note appended to the summary prompt: empty for no names, else an
  // empty line and the names in the given order, repeats kept.
  std::string counterpartNames(std::span<const std::string> names) const;

  // The tool section of the answer step's instructions, beginning with a
  // line break: one line per tool under a header, or the note that no more
  // tools can be called.
  std::string toolList(std::span<const ToolSpec> tools) const;
};

}  // namespace nuvaro::worker
