/*
 * Writes a message body as a JSON object with a single case key and reads it back. One number ties
 * the parts together: a body's variant index picks its name in kCaseKeys, and the position of the
 * name found in a text picks the switch arm in readCase. The variant's alternatives, the key list
 * and the switch must therefore keep the same order. The nested payloads are converted by the
 * toJson and FromJson functions of the payloads code. Read errors carry details inside, but
 * fromJsonText reduces them all to an empty result.
 */
#include "core/assistant/assistant_message.h"

#include "platform/text/canonical_text.h"

#include <array>

#include "core/common/raw_value_json.h"
#include "platform/json/enum_case.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using Body = AssistantMessageBody;
using platform::JsonError;
using platform::JsonErrorKind;
using Json = nlohmann::ordered_json;

// The case keys, in the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<Body::Value>> kCaseKeys{
    "userText", "post",     "changed",    "askDay",       "notice",         "brief",             "answer",
    "notFound", "answerFailed", "nudgeDraft", "seemsDone", "eventChanged", "workflowResult", "workflowMailDraft",
    "workflowOrganized",
};

const std::string kUnlabelled(platform::kUnlabelledValueKey);

// Wraps a lone value under the unlabelled key: the text "hi" becomes {"_0":"hi"}.
Json unlabelled(Json value) { return Json{{kUnlabelled, std::move(value)}}; }

// Starting from Json::array() makes an empty list write as []; a default Json would stay null.
Json textArray(const std::vector<std::string>& texts) {
  auto array = Json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

// Leaves the iteration out when there is none, so a step without passes gives {"stepID":"s1"} and
// not a null member.
Json stepValues(const std::string& stepID, const std::optional<std::int64_t>& iteration) {
  Json values{{"stepID", stepID}};
  if (iteration) values["iteration"] = *iteration;
  return values;
}

// The case object of each case, members in their fixed order.
struct CaseValues {
  Json operator()(const Body::UserText& c) const { return unlabelled(c.text); }
  // The reason is itself a case object, so the unlabelled key appears at two levels: a snooze that
  // ended at 5.5 gives {"_0":{"snoozeEnded":{"_0":5.5}}}.
  Json operator()(const Body::Post& c) const { return unlabelled(toJson(c.reason)); }
  Json operator()(const Body::Changed& c) const { return unlabelled(toJson(c.change)); }
  Json operator()(const Body::AskDay& c) const {
    auto days = Json::array();
    for (const auto day : c.days) days.push_back(day);
    return unlabelled(std::move(days));
  }
  Json operator()(const Body::Notice& c) const { return unlabelled(std::string(rawValue(c.notice))); }
  // Mixes both forms: the counts have no label and go under "_0", while the item IDs go under
  // their own name. Case 5 of readCase expects exactly this split.
  Json operator()(const Body::Brief& c) const {
    return Json{{kUnlabelled, toJson(c.counts)}, {"itemIDs", textArray(c.itemIDs)}};
  }
  Json operator()(const Body::Answer& c) const { return unlabelled(toJson(c.answer)); }
  Json operator()(const Body::NotFound& c) const { return unlabelled(toJson(c.searched)); }
  Json operator()(const Body::AnswerFailed& c) const { return unlabelled(std::string(rawValue(c.kind))); }
  Json operator()(const Body::NudgeDraft& c) const { return unlabelled(c.text); }
  Json operator()(const Body::SeemsDone& c) const {
    return Json{{"sessionID", c.sessionID}, {"segmentIDs", textArray(c.segmentIDs)}};
  }
  // Writes an empty object and not null, because fromJsonText refuses a case whose value is not an
  // object.
  Json operator()(const Body::EventChanged&) const { return Json::object(); }
  Json operator()(const Body::WorkflowResult& c) const { return stepValues(c.stepID, c.iteration); }
  Json operator()(const Body::WorkflowMailDraft& c) const { return stepValues(c.stepID, c.iteration); }
  Json operator()(const Body::WorkflowOrganized&) const { return Json::object(); }
};

// The member `key` of a case object: present and not null.
std::expected<const nlohmann::json*, JsonError> member(const nlohmann::json& values, std::string_view key) {
  // The pointer leads into the parsed document, so it may be used only while that document lives.
  // The error names the bare key, relative to the case object.
  const auto it = values.find(key);
  if (it == values.end() || it->is_null()) return std::unexpected(JsonError{JsonErrorKind::missingMember, std::string(key)});
  return &*it;
}

// An empty array is valid and gives no days. The first element that is not a number ends the
// reading, so no partial list comes out.
std::expected<std::vector<platform::Date>, JsonError> readInstants(const nlohmann::json& values) {
  auto array = platform::requiredArray(values, kUnlabelled);
  if (!array) return std::unexpected(array.error());
  std::vector<platform::Date> days;
  for (const auto& element : **array) {
    auto day = platform::readDouble(element, kUnlabelled);
    if (!day) return std::unexpected(day.error());
    days.push_back(*day);
  }
  return days;
}

// Serves both step cases, which have the same two members in the same order. A missing iteration
// gives an empty optional, while one that cannot be read fails the case.
template <class Step>
std::expected<Body::Value, JsonError> readStep(const nlohmann::json& values) {
  auto stepID = platform::requiredString(values, "stepID");
  if (!stepID) return std::unexpected(stepID.error());
  auto iteration = platform::optionalWholeNumber(values, "iteration");
  if (!iteration) return std::unexpected(iteration.error());
  return Step{std::move(*stepID), *iteration};
}

// Reads the case object of the case at `index`.
std::expected<Body::Value, JsonError> readCase(std::size_t index, const nlohmann::json& values) {
  // Passes a read error on unchanged, or moves the value out and lets make build the case from it.
  // It handles one read, so cases with two members (5 and 10) are written out in full.
  const auto lift = [](auto&& read, auto make) -> std::expected<Body::Value, JsonError> {
    if (!read) return std::unexpected(read.error());
    return Body::Value{make(std::move(*read))};
  };
  // Each number is a position in kCaseKeys and must build the variant alternative at that same
  // position; otherwise a stored body would come back as another kind.
  switch (index) {
    case 0: return lift(platform::requiredString(values, kUnlabelled), [](std::string t) { return Body::UserText{std::move(t)}; });
    case 1: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      return lift(assistantPostReasonFromJson(**value, kUnlabelled), [](AssistantPostReason r) { return Body::Post{r}; });
    }
    case 2: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      return lift(assistantChangeFromJson(**value, kUnlabelled), [](AssistantChange c) { return Body::Changed{c}; });
    }
    case 3: return lift(readInstants(values), [](std::vector<platform::Date> d) { return Body::AskDay{std::move(d)}; });
    case 4: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      return lift(rawValueFromJson(kAssistantNoticeRawValues, **value, kUnlabelled),
                  [](AssistantNotice n) { return Body::Notice{n}; });
    }
    case 5: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      auto counts = briefCountsFromJson(**value, kUnlabelled);
      if (!counts) return std::unexpected(counts.error());
      auto itemIDs = requiredStringList(values, "itemIDs");
      if (!itemIDs) return std::unexpected(itemIDs.error());
      return Body::Brief{*counts, std::move(*itemIDs)};
    }
    case 6: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      return lift(storedAnswerFromJson(**value, kUnlabelled), [](StoredAnswer a) { return Body::Answer{std::move(a)}; });
    }
    case 7: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      return lift(storedNotFoundFromJson(**value, kUnlabelled),
                  [](StoredNotFound n) { return Body::NotFound{std::move(n)}; });
    }
    case 8: {
      auto value = member(values, kUnlabelled);
      if (!value) return std::unexpected(value.error());
      // A failure kind with an unknown name reads as the general failed kind, so the message still
      // loads. The notice in case 4 has no such substitute here.
      return lift(answerFailureKindFromJson(**value, kUnlabelled), [](AnswerFailureKind k) { return Body::AnswerFailed{k}; });
    }
    case 9: return lift(platform::requiredString(values, kUnlabelled), [](std::string t) { return Body::NudgeDraft{std::move(t)}; });
    case 10: {
      auto sessionID = platform::requiredString(values, "sessionID");
      if (!sessionID) return std::unexpected(sessionID.error());
      auto segmentIDs = requiredStringList(values, "segmentIDs");
      if (!segmentIDs) return std::unexpected(segmentIDs.error());
      return Body::SeemsDone{std::move(*sessionID), std::move(*segmentIDs)};
    }
    // Members inside the object are not looked at, so {"eventChanged":{"x":1}} still reads. Case
    // 14 behaves the same way.
    case 11: return Body::EventChanged{};
    case 12: return readStep<Body::WorkflowResult>(values);
    case 13: return readStep<Body::WorkflowMailDraft>(values);
    case 14: return Body::WorkflowOrganized{};
  }
  // The indexes 0 to 14 that fromJsonText passes all return above. A case added to kCaseKeys
  // without a switch arm would end here.
  return std::unexpected(JsonError{JsonErrorKind::unknownValue, {}});
}

}  // namespace

std::string_view rawValue(AssistantMessageRole role) { return platform::rawValue(kAssistantMessageRoleRawValues, role); }

std::optional<AssistantMessageRole> assistantMessageRoleFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAssistantMessageRoleRawValues, text);
}

// Canonical comparison makes "é" as one code point equal to "e" followed by a combining accent,
// which a plain string comparison would tell apart.
bool Body::UserText::operator==(const UserText& other) const { return platform::canonicallyEqual(text, other.text); }

bool Body::Brief::operator==(const Brief& other) const {
  return counts == other.counts && platform::canonicallyEqualLists(itemIDs, other.itemIDs);
}

bool Body::NudgeDraft::operator==(const NudgeDraft& other) const {
  return platform::canonicallyEqual(text, other.text);
}

bool Body::SeemsDone::operator==(const SeemsDone& other) const {
  return platform::canonicallyEqual(sessionID, other.sessionID) && platform::canonicallyEqualLists(segmentIDs, other.segmentIDs);
}

// A missing iteration differs from iteration 0, since an empty optional equals only another empty
// one.
bool Body::WorkflowResult::operator==(const WorkflowResult& other) const {
  return platform::canonicallyEqual(stepID, other.stepID) && iteration == other.iteration;
}

bool Body::WorkflowMailDraft::operator==(const WorkflowMailDraft& other) const {
  return platform::canonicallyEqual(stepID, other.stepID) && iteration == other.iteration;
}

std::expected<std::string, platform::JsonWriteError> AssistantMessageBody::jsonText() const {
  // The key and the values both come from the same variant, so they match as long as kCaseKeys
  // follows its order.
  const Json document = platform::enumCase(kCaseKeys[value.index()], std::visit(CaseValues{}, value));
  // Sorting stays off to keep the order in which members were inserted; sorted keys would put
  // "iteration" before "stepID" and change the stored text.
  return platform::writeJson(document, {.sortedKeys = false, .escapeSlashes = true, .prettyPrinted = false});
}

std::optional<AssistantMessageBody> AssistantMessageBody::fromJsonText(std::string_view text) {
  auto document = platform::parseJsonObject(text);
  if (!document) return std::nullopt;
  // Only members named like a case count, and exactly one must.
  std::optional<std::size_t> found;
  // Goes through every key even after a hit, to catch a second one: a text with both "post" and
  // "notice" gives none, while {"eventChanged":{},"v":2} reads as eventChanged. A key whose value
  // is null counts as present here and is refused below if it is the only one.
  for (std::size_t i = 0; i < kCaseKeys.size(); ++i) {
    if (document->find(kCaseKeys[i]) == document->end()) continue;
    if (found) return std::nullopt;
    found = i;
  }
  if (!found) return std::nullopt;
  const auto& values = document->at(kCaseKeys[*found]);
  if (!values.is_object()) return std::nullopt;
  auto read = readCase(*found, values);
  if (!read) return std::nullopt;
  return AssistantMessageBody{std::move(*read)};
}

// The view points into this body's own string, so it must not outlive the body or be kept across a
// change to it.
std::string_view AssistantMessageBody::plainText() const {
  if (const auto* c = std::get_if<UserText>(&value)) return c->text;
  if (const auto* c = std::get_if<Answer>(&value)) return c->answer.text;
  if (const auto* c = std::get_if<NudgeDraft>(&value)) return c->text;
  return {};
}

bool AssistantMessageBody::asksUser() const {
  return std::holds_alternative<AskDay>(value) || std::holds_alternative<SeemsDone>(value);
}

}  // namespace nuvaro::core
