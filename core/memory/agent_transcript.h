// The conversation logs of the outside agent tools (Claude Code and Codex)
// read into the user's turns: what the user typed, cleaned of tag-like
// blocks, with the head of the agent's reply before it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memory/brain_input.h"

namespace nuvaro::core {

struct AgentTranscript {
  AgentTranscript() = delete;

  // One user turn: the cleaned text (never empty) and the first 500
  // characters of the reply that came before it (empty when none did).
  struct Turn {
    std::string userText;
    std::string replyHead;
    bool operator==(const Turn&) const = default;
  };

  static constexpr std::size_t replyHeadLength = 500;
  // User texts longer than this many characters are dropped.
  static constexpr std::size_t maxUserTextLength = 30000;

  // The turns of a log of `input`'s tool, in file order. None when the log
  // holds nothing this reader takes (no human user line; no Codex session
  // of the command line or the editor; the meetings feed); an empty list
  // when it was read and no turn was usable.
  static std::optional<std::vector<Turn>> turns(std::string_view bytes, BrainInput input);

  // The number of lines: line feeds, plus one for an unended last line.
  static std::size_t lineCount(std::string_view bytes);

  // The text of a content value: a string as it is, or the "text" of the
  // parts of `partType` (all parts when none) joined by "\n"; else empty.
  static std::string textParts(const nlohmann::json& content, std::optional<std::string_view> partType);

  // A user text without its blocks of hyphenated or underscored tags (a tag,
  // its content and its matching closing tag, removed from the first match
  // on again and again), trimmed; empty when longer than 30000 characters or
  // when such a tag is still left.
  static std::string cleanText(std::string_view text);
};

}  // namespace nuvaro::core
