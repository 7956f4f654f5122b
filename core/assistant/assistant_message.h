// Assistant messages: who wrote them, the fifteen kinds of message body with
// their stored JSON text, and a message of a thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/assistant_payloads.h"
#include "platform/json/writer.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"

namespace nuvaro::core {

enum class AssistantMessageRole { nuvaro, user };

inline constexpr platform::RawValueTable<AssistantMessageRole, 2> kAssistantMessageRoleRawValues{{
    {AssistantMessageRole::nuvaro, "nuvaro"},
    {AssistantMessageRole::user, "user"},
}};

std::string_view rawValue(AssistantMessageRole role);
std::optional<AssistantMessageRole> assistantMessageRoleFromRawValue(std::string_view text);

// What a message says. Texts compare by canonical equivalence, instants and
// integers exactly, lists element by element.
struct AssistantMessageBody {
  struct UserText {
    std::string text;
    bool operator==(const UserText& other) const;
  };
  struct Post {
    AssistantPostReason reason;
    bool operator==(const Post&) const = default;
  };
  struct Changed {
    AssistantChange change;
    bool operator==(const Changed&) const = default;
  };
  struct AskDay {
    std::vector<platform::Date> days;  // may be empty
    bool operator==(const AskDay&) const = default;
  };
  struct Notice {
    AssistantNotice notice;
    bool operator==(const Notice&) const = default;
  };
  struct Brief {
    BriefCounts counts;
    std::vector<std::string> itemIDs;
    bool operator==(const Brief& other) const;
  };
  struct Answer {
    StoredAnswer answer;
    bool operator==(const Answer&) const = default;
  };
  struct NotFound {
    StoredNotFound searched;
    bool operator==(const NotFound&) const = default;
  };
  struct AnswerFailed {
    AnswerFailureKind kind;
    bool operator==(const AnswerFailed&) const = default;
  };
  struct NudgeDraft {
    std::string text;
    bool operator==(const NudgeDraft& other) const;
  };
  struct SeemsDone {
    std::string sessionID;
    std::vector<std::string> segmentIDs;
    bool operator==(const SeemsDone& other) const;
  };
  struct EventChanged {
    bool operator==(const EventChanged&) const = default;
  };
  struct WorkflowResult {
    std::string stepID;
    std::optional<std::int64_t> iteration;  // the pass of a step run once per item
    bool operator==(const WorkflowResult& other) const;
  };
  struct WorkflowMailDraft {
    std::string stepID;
    std::optional<std::int64_t> iteration;
    bool operator==(const WorkflowMailDraft& other) const;
  };
  struct WorkflowOrganized {
    bool operator==(const WorkflowOrganized&) const = default;
  };

  using Value = std::variant<UserText, Post, Changed, AskDay, Notice, Brief, Answer, NotFound, AnswerFailed, NudgeDraft,
                             SeemsDone, EventChanged, WorkflowResult, WorkflowMailDraft, WorkflowOrganized>;

  Value value;

  // The stored text: one object with the case key, holding the case's values
  // ("_0" for an unlabelled one) in their fixed order, compact, "/" escaped;
  // equal bodies always give the same text, e.g. {"eventChanged":{}} or
  // {"workflowResult":{"stepID":"s1","iteration":2}}. Fails only for a number
  // that is not finite, returning no text.
  std::expected<std::string, platform::JsonWriteError> jsonText() const;

  // The body a stored text holds; none when the text does not read as a body
  // (exactly one case key must be present; unknown members are ignored).
  static std::optional<AssistantMessageBody> fromJsonText(std::string_view text);

  // The text the search looks in: the text of userText and nudgeDraft, the
  // answer's text; empty for every other case.
  std::string_view plainText() const;

  // True for askDay and seemsDone: messages that wait for the user's answer.
  bool asksUser() const;

  bool operator==(const AssistantMessageBody&) const = default;
};

// One message of an assistant thread, identified by `id`.
struct AssistantThreadMessage {
  std::string id;
  std::string threadID;
  AssistantMessageRole role;
  AssistantMessageBody body;
  platform::Date createdAt;
  bool operator==(const AssistantThreadMessage&) const = default;
};

}  // namespace nuvaro::core
