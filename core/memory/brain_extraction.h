// Memory extraction with a language model: the two system prompts, the model
// inputs built from an agent-tool conversation or a recorded meeting (framed,
// cleaned and masked), and the answer turned into at most one checked memory
// source.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/agent_transcript.h"
#include "core/memory/brain_source.h"
#include "platform/time/date.h"

namespace nuvaro::core {

struct BrainExtraction {
  BrainExtraction() = delete;

  // One utterance of a meeting: its number in the transcript (shown to the
  // model and cited by claims), whether the user spoke it, the speaker's
  // label ("自分" for the user) and what was said.
  struct MeetingLine {
    std::int64_t seq = 0;
    bool isOwnVoice = false;
    std::string speaker;
    std::string text;
    bool operator==(const MeetingLine&) const = default;
  };

  // The model input of a conversation and the turn numbers it holds.
  struct ConversationInput {
    std::string text;
    std::vector<std::int64_t> turnNumbers;  // ascending
    bool operator==(const ConversationInput&) const = default;
  };

  // The most evidence numbers a claim may cite.
  static constexpr std::size_t maxEvidence = 5;
  // The character budget of a conversation input.
  static constexpr std::int64_t conversationLimit = 30000;

  // The system prompts: thirteen lines each, no final line feed.
  static const std::string& conversationPrompt();
  static const std::string& meetingPrompt();

  // The framed input of a conversation: the newest turns whose masked texts
  // fit in `limit` characters together (a turn larger than the whole limit
  // is skipped, the first that does not fit ends the walk), oldest first,
  // each as its reply head line and its numbered user line.
  static ConversationInput conversationInput(const std::vector<AgentTranscript::Turn>& turns, std::int64_t limit);

  // The input of a meeting: "会社：" and "案件：" lines when given, then the
  // framed, numbered lines with their speakers and masked texts. The header
  // names are cleaned and masked like the lines, so a name cannot forge a
  // line of its own.
  static std::string meetingInput(const std::vector<MeetingLine>& lines, const std::optional<std::string>& company,
                                  const std::optional<std::string>& project);

  // The source the answer gives with `origin`: the answer's JSON object
  // found in the text, its summary and names (falling back to
  // `fallbackSummary` and to no names when they do not pass), and up to
  // `maxClaims` of its claims that pass one by one. A claim is the user's
  // own only when it says "self" and cites 1 to 5 numbers, all in
  // `allowedEvidence`. None when the answer cannot be read or nothing
  // decodes.
  static std::optional<BrainSource> sources(std::string_view answer, const BrainOrigin& origin,
                                            const std::set<std::int64_t>& allowedEvidence, std::size_t maxClaims,
                                            std::string_view fallbackSummary, platform::Date now);

  // The source with `origin` and `summary` and nothing else; none when it
  // does not decode.
  static std::optional<BrainSource> emptySource(const BrainOrigin& origin, std::string_view summary, platform::Date now);
};

}  // namespace nuvaro::core
