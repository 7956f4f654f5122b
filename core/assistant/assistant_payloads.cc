/*
 * Converts the payloads nested in assistant messages to ordered JSON and back, and defines their
 * equality. Each toJson inserts members in the order they are stored, while the readers look them
 * up by name and return the first error together with the path where it arose. Lists go through
 * shared helpers that accept a list whole or not at all. The path grows at each level through
 * memberPath and elementPath, so an error deep in an answer still tells where it lies.
 */
#include "core/assistant/assistant_payloads.h"

#include "platform/text/canonical_text.h"

#include <array>

#include "core/common/raw_value_json.h"
#include "platform/json/enum_case.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using platform::JsonError;
using platform::JsonErrorKind;

// Returns a bare std::unexpected, which converts to the std::expected of any value type, so every
// reader here can return it directly. The path is copied because the view may point to a temporary
// string.
std::unexpected<JsonError> fail(JsonErrorKind kind, std::string_view path) {
  return std::unexpected(JsonError{kind, std::string(path)});
}

// Tells two failures apart: a value that is no object is reported at the path itself, a missing or
// null member at the path of that member. The pointer leads into the object passed in and is valid
// only as long as that object.
std::expected<const nlohmann::json*, JsonError> requiredMember(const nlohmann::json& object, std::string_view key,
                                                               std::string_view path) {
  if (!object.is_object()) return fail(JsonErrorKind::notAnObject, path);
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fail(JsonErrorKind::missingMember, platform::memberPath(path, key));
  return &*it;
}

// The item type selects the toJson overload. An empty vector gives [], which requiredList reads
// back as an empty list.
template <class T>
nlohmann::ordered_json arrayOf(const std::vector<T>& items) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& item : items) array.push_back(toJson(item));
  return array;
}

nlohmann::ordered_json textArray(const std::vector<std::string>& texts) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

// Stops at the first element that fails and drops those already read, so callers get no shortened
// list.
template <class T, class Reader>
std::expected<std::vector<T>, JsonError> requiredList(const nlohmann::json& object, std::string_view key,
                                                      std::string_view path, Reader read) {
  auto array = platform::requiredArray(object, key, path);
  if (!array) return std::unexpected(array.error());
  const std::string arrayPath = platform::memberPath(path, key);
  std::vector<T> items;
  items.reserve((*array)->size());
  for (std::size_t i = 0; i < (*array)->size(); ++i) {
    // The zero-based index goes into the path: when the second citation is bad, the error's path
    // is built with element 1 of "citations".
    auto item = read((**array)[i], platform::elementPath(arrayPath, i));
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace

// Stands outside the unnamed namespace because the message body reader also uses it, for item IDs
// and segment IDs.
std::expected<std::vector<std::string>, JsonError> requiredStringList(const nlohmann::json& object,
                                                                      std::string_view key, std::string_view path) {
  return requiredList<std::string>(object, key, path, [](const nlohmann::json& value, std::string_view at) {
    return platform::readString(value, at);
  });
}

// --- Raw texts ---

std::string_view rawValue(AssistantThreadKind kind) { return platform::rawValue(kAssistantThreadKindRawValues, kind); }
std::optional<AssistantThreadKind> assistantThreadKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAssistantThreadKindRawValues, text);
}

std::string_view rawValue(AssistantChange::Action action) {
  return platform::rawValue(kAssistantChangeActionRawValues, action);
}
std::optional<AssistantChange::Action> assistantChangeActionFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAssistantChangeActionRawValues, text);
}

std::string_view rawValue(AnswerFailureKind kind) { return platform::rawValue(kAnswerFailureKindRawValues, kind); }
// Gives none for an unknown name; the substitute is applied only in answerFailureKindFromJson.
std::optional<AnswerFailureKind> answerFailureKindFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAnswerFailureKindRawValues, text);
}

std::expected<AnswerFailureKind, JsonError> answerFailureKindFromJson(const nlohmann::json& value,
                                                                      std::string_view path) {
  auto text = platform::readString(value, path);
  if (!text) return std::unexpected(text.error());
  // Any string is accepted: an unknown name becomes failed, and writing the value again stores the
  // text of failed, not the original name. A value that is not a string has already returned an
  // error above.
  return answerFailureKindFromRawValue(*text).value_or(AnswerFailureKind::failed);
}

std::string_view rawValue(AssistantNotice notice) { return platform::rawValue(kAssistantNoticeRawValues, notice); }
std::optional<AssistantNotice> assistantNoticeFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAssistantNoticeRawValues, text);
}

// --- Post reasons ---

nlohmann::ordered_json toJson(const AssistantPostReason& reason) {
  // Only snoozeEnded carries a value, so snoozeEnd is not written for the other two reasons.
  switch (reason.reason) {
    case AssistantPostReason::Case::dueToday: return platform::enumCase("dueToday");
    case AssistantPostReason::Case::overdue: return platform::enumCase("overdue");
    case AssistantPostReason::Case::snoozeEnded:
      return platform::enumCase("snoozeEnded",
                                nlohmann::ordered_json{{std::string(platform::kUnlabelledValueKey), reason.snoozeEnd}});
  }
  // Reached only if the enum holds a value outside its three cases; the result is then a null JSON
  // value.
  return {};
}

std::expected<AssistantPostReason, JsonError> assistantPostReasonFromJson(const nlohmann::json& value,
                                                                          std::string_view path) {
  if (!value.is_object()) return fail(JsonErrorKind::notAnObject, path);
  // Static storage keeps the entries in place for the found pointer. The names must match those
  // written by toJson, or stored reasons stop reading.
  static constexpr std::array<std::pair<AssistantPostReason::Case, std::string_view>, 3> kCases{{
      {AssistantPostReason::Case::dueToday, "dueToday"},
      {AssistantPostReason::Case::overdue, "overdue"},
      {AssistantPostReason::Case::snoozeEnded, "snoozeEnded"},
  }};
  const std::pair<AssistantPostReason::Case, std::string_view>* found = nullptr;
  // Exactly one known name must be present. Two names, such as "overdue" with "dueToday", fail
  // just as none does, while unknown members beside the one name are ignored.
  for (const auto& entry : kCases) {
    if (!value.contains(entry.second)) continue;
    if (found) return fail(JsonErrorKind::wrongType, path);
    found = &entry;
  }
  if (!found) return fail(JsonErrorKind::wrongType, path);
  const auto& values = value.at(found->second);
  const std::string casePath = platform::memberPath(path, found->second);
  // The case value must be an object even for the reasons without a value, so {"overdue":true}
  // fails with the path of "overdue".
  if (!values.is_object()) return fail(JsonErrorKind::wrongType, casePath);
  switch (found->first) {
    // Whatever the object holds is ignored for this case and for overdue; only snoozeEnded reads a
    // member from it.
    case AssistantPostReason::Case::dueToday: return AssistantPostReason::dueToday();
    case AssistantPostReason::Case::overdue: return AssistantPostReason::overdue();
    case AssistantPostReason::Case::snoozeEnded: {
      auto end = platform::requiredDouble(values, platform::kUnlabelledValueKey, casePath);
      if (!end) return std::unexpected(end.error());
      return AssistantPostReason::snoozeEnded(*end);
    }
  }
  return fail(JsonErrorKind::unknownValue, path);
}

// --- Changes ---

nlohmann::ordered_json toJson(const AssistantChange& change) {
  // The order of these assignments is the order in the stored text, since the body is written
  // without sorting. Moving one changes the text of equal changes but not whether they can be
  // read.
  nlohmann::ordered_json object;
  object["action"] = std::string(rawValue(change.action));
  // An absent instant leaves its member out instead of writing null. The same goes for
  // previousSnoozedUntil.
  if (change.snoozedTo) object["snoozedTo"] = *change.snoozedTo;
  object["previousStatus"] = std::string(rawValue(change.previousStatus));
  if (change.previousSnoozedUntil) object["previousSnoozedUntil"] = *change.previousSnoozedUntil;
  object["revision"] = change.revision;
  return object;
}

std::expected<AssistantChange, JsonError> assistantChangeFromJson(const nlohmann::json& value, std::string_view path) {
  // This first call also proves that the value is an object, so a wrong value fails here before
  // any other member is read.
  auto actionValue = requiredMember(value, "action", path);
  if (!actionValue) return std::unexpected(actionValue.error());
  auto action = rawValueFromJson(kAssistantChangeActionRawValues, **actionValue, platform::memberPath(path, "action"));
  if (!action) return std::unexpected(action.error());
  // Two layers are at work: the outer expected reports a member that cannot be read, the inner
  // optional tells whether there was one. A missing instant is thus no error, and *snoozedTo below
  // passes on the optional itself.
  auto snoozedTo = platform::optionalDouble(value, "snoozedTo", path);
  if (!snoozedTo) return std::unexpected(snoozedTo.error());
  auto statusValue = requiredMember(value, "previousStatus", path);
  if (!statusValue) return std::unexpected(statusValue.error());
  auto status = rawValueFromJson(kActionStatusRawValues, **statusValue, platform::memberPath(path, "previousStatus"));
  if (!status) return std::unexpected(status.error());
  auto previousSnoozedUntil = platform::optionalDouble(value, "previousSnoozedUntil", path);
  if (!previousSnoozedUntil) return std::unexpected(previousSnoozedUntil.error());
  auto revision = platform::requiredWholeNumber(value, "revision", path);
  if (!revision) return std::unexpected(revision.error());
  // The two instants have the same optional type, so the compiler would not notice if they changed
  // places in this list.
  return AssistantChange{*action, *snoozedTo, *status, *previousSnoozedUntil, *revision};
}

// --- Brief counts ---

nlohmann::ordered_json toJson(const BriefCounts& counts) {
  // All four counts are written, zeros included, because briefCountsFromJson requires each of
  // them.
  return nlohmann::ordered_json{{"overdue", counts.overdue},
                                {"dueToday", counts.dueToday},
                                {"otherNeedsAction", counts.otherNeedsAction},
                                {"waiting", counts.waiting}};
}

std::expected<BriefCounts, JsonError> briefCountsFromJson(const nlohmann::json& value, std::string_view path) {
  BriefCounts counts;
  // Pairs each key with a pointer to the field it fills, so one loop body reads all four. A new
  // count needs an entry here and in toJson; without the entry here it would be written but not
  // read back. After a failure the partly filled counts are dropped.
  for (auto [key, field] : {std::pair{"overdue", &counts.overdue}, std::pair{"dueToday", &counts.dueToday},
                            std::pair{"otherNeedsAction", &counts.otherNeedsAction},
                            std::pair{"waiting", &counts.waiting}}) {
    auto number = platform::requiredWholeNumber(value, key, path);
    if (!number) return std::unexpected(number.error());
    *field = *number;
  }
  return counts;
}

// --- Stored answers and searches ---

bool StoredCitation::operator==(const StoredCitation& other) const {
  // The number must match exactly, while the two IDs match if they are canonically equivalent.
  return number == other.number && platform::canonicallyEqual(segmentID, other.segmentID) &&
         platform::canonicallyEqual(sessionID, other.sessionID);
}

// Citations compare in order through StoredCitation's own operator, so the same citations in
// another order make a different answer.
bool StoredAnswer::operator==(const StoredAnswer& other) const {
  return platform::canonicallyEqual(text, other.text) && citations == other.citations &&
         platform::canonicallyEqual(modelName, other.modelName);
}

// The four lists are compared separately and in order, so a name moved from the counterparts to
// the speaker names makes the values differ.
bool StoredNotFound::operator==(const StoredNotFound& other) const {
  return periods == other.periods && platform::canonicallyEqualLists(terms, other.terms) && platform::canonicallyEqualLists(counterparts, other.counterparts) &&
         platform::canonicallyEqualLists(speakerNames, other.speakerNames);
}

nlohmann::ordered_json toJson(const StoredCitation& citation) {
  return nlohmann::ordered_json{
      {"number", citation.number}, {"segmentID", citation.segmentID}, {"sessionID", citation.sessionID}};
}

nlohmann::ordered_json toJson(const StoredAnswer& answer) {
  return nlohmann::ordered_json{
      {"text", answer.text}, {"citations", arrayOf(answer.citations)}, {"modelName", answer.modelName}};
}

// Stores a length instead of an end: an interval from 100 to 160 becomes
// {"start":100.0,"duration":60.0}. A negative duration would be written as it stands but refused
// on reading, so it must be zero or more for the text to read back.
nlohmann::ordered_json toJson(const StoredDateInterval& interval) {
  return nlohmann::ordered_json{{"start", interval.start}, {"duration", interval.duration}};
}

nlohmann::ordered_json toJson(const StoredNotFound& notFound) {
  return nlohmann::ordered_json{{"periods", arrayOf(notFound.periods)},
                                {"terms", textArray(notFound.terms)},
                                {"counterparts", textArray(notFound.counterparts)},
                                {"speakerNames", textArray(notFound.speakerNames)}};
}

std::expected<StoredCitation, JsonError> storedCitationFromJson(const nlohmann::json& value, std::string_view path) {
  auto number = platform::requiredWholeNumber(value, "number", path);
  if (!number) return std::unexpected(number.error());
  auto segmentID = platform::requiredString(value, "segmentID", path);
  if (!segmentID) return std::unexpected(segmentID.error());
  auto sessionID = platform::requiredString(value, "sessionID", path);
  if (!sessionID) return std::unexpected(sessionID.error());
  // Both IDs are strings, so the compiler accepts them in either order; they must follow the order
  // of the struct's fields.
  return StoredCitation{*number, std::move(*segmentID), std::move(*sessionID)};
}

std::expected<StoredAnswer, JsonError> storedAnswerFromJson(const nlohmann::json& value, std::string_view path) {
  auto text = platform::requiredString(value, "text", path);
  if (!text) return std::unexpected(text.error());
  // One bad citation fails the whole answer, so a stored answer does not come back with a citation
  // missing.
  auto citations = requiredList<StoredCitation>(value, "citations", path, [](const nlohmann::json& v, std::string_view at) {
    return storedCitationFromJson(v, at);
  });
  if (!citations) return std::unexpected(citations.error());
  auto modelName = platform::requiredString(value, "modelName", path);
  if (!modelName) return std::unexpected(modelName.error());
  return StoredAnswer{std::move(*text), std::move(*citations), std::move(*modelName)};
}

std::expected<StoredDateInterval, JsonError> storedDateIntervalFromJson(const nlohmann::json& value,
                                                                        std::string_view path) {
  auto start = platform::requiredDouble(value, "start", path);
  if (!start) return std::unexpected(start.error());
  auto duration = platform::requiredDouble(value, "duration", path);
  if (!duration) return std::unexpected(duration.error());
  // An interval cannot run backwards; such a value is corrupt, not a period.
  if (*duration < 0) return fail(JsonErrorKind::outOfRange, platform::memberPath(path, "duration"));
  // A duration of 0 passes and gives an interval that starts and ends at the same instant.
  return StoredDateInterval{*start, *duration};
}

// All four lists must be present even when empty, which matches toJson: it writes [] for a list
// without entries. A text without "terms" therefore fails instead of reading as a search with no
// terms.
std::expected<StoredNotFound, JsonError> storedNotFoundFromJson(const nlohmann::json& value, std::string_view path) {
  auto periods = requiredList<StoredDateInterval>(value, "periods", path, [](const nlohmann::json& v, std::string_view at) {
    return storedDateIntervalFromJson(v, at);
  });
  if (!periods) return std::unexpected(periods.error());
  auto terms = requiredStringList(value, "terms", path);
  if (!terms) return std::unexpected(terms.error());
  auto counterparts = requiredStringList(value, "counterparts", path);
  if (!counterparts) return std::unexpected(counterparts.error());
  auto speakerNames = requiredStringList(value, "speakerNames", path);
  if (!speakerNames) return std::unexpected(speakerNames.error());
  // The last three lists share one type, so swapping two of them would compile and quietly file
  // terms as names.
  return StoredNotFound{std::move(*periods), std::move(*terms), std::move(*counterparts), std::move(*speakerNames)};
}

}  // namespace nuvaro::core
