/*
 * Compares workflow step records and moves them to and from JSON. Writers and readers mirror each
 * other: the record functions call those for the exit, the filed notes and the connector counts,
 * while the local helpers handle optional members and the small parts of filed notes. Equality
 * walks the same tree and compares texts with the platform's canonical comparison instead of plain
 * ==. A new field therefore has to go into the comparison, the writer and the reader, or it will
 * be lost or overlooked.
 */
#include "core/automation/workflow_step_record.h"

#include <algorithm>
#include <utility>

#include "platform/json/reader.h"
#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using platform::memberPath;
using Record = WorkflowStepRecord;

// Overloaded below for numbers, so the type of the field picks the right version and the calls
// look alike. An empty text that is set still gets its key.
void putOptional(ordered_json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object[std::string(key)] = *text;
}

// A set 0 is written, so lane 0 and no lane stay apart in the JSON.
void putOptional(ordered_json& object, std::string_view key, const std::optional<std::int64_t>& number) {
  if (number) object[std::string(key)] = *number;
}

// An empty list gives [] and not null, which matters because "createdFolderIDs" and "itemIDs" are
// required on reading.
ordered_json textArray(const std::vector<std::string>& texts) {
  ordered_json array = ordered_json::array();
  for (const std::string& text : texts) array.push_back(text);
  return array;
}

// One side set and the other unset is unequal, even when the set one has no entries; both unset is
// equal.
bool equalWebhookTexts(const std::optional<WebhookTexts>& a, const std::optional<WebhookTexts>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Past the check above both sides are set or both are not, so testing `a` alone also covers the
  // use of `b` below.
  if (!a) return true;
  // The form with four iterators compares lengths too, so one entry against two is false and
  // neither range is overrun. Entries are paired by position, which relies on both sides yielding
  // their keys in the same order. Keys must match exactly; only the texts get the canonical
  // comparison.
  return std::equal(a->begin(), a->end(), b->begin(), b->end(),
                    [](const auto& x, const auto& y) { return x.first == y.first && platform::canonicallyEqual(x.second, y.second); });
}

// An optional member read with `read(member, memberPath)`: absent or null
// gives none.
template <class T, class Read>
std::expected<std::optional<T>, DecodingError> optionalMember(const json& object, std::string_view key,
                                                              std::string_view path, Read read) {
  // Needed because find on a JSON value that is no object just returns end(): without this test,
  // an array or a text in place of the object would read as if the member were absent.
  if (!object.is_object()) {
    return std::unexpected(DecodingError(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(path)}));
  }
  auto member = object.find(key);
  // Two layers are at work: the expected succeeds while the optional inside it is empty. Only the
  // unexpected returns report a failure.
  if (member == object.end() || member->is_null()) return std::optional<T>();
  // `read` gets the member's own path, so its errors point at the member and not at the object
  // around it.
  auto value = read(*member, memberPath(path, key));
  // Building a DecodingError here lets `read` fail with any error type that one can be constructed
  // from.
  if (!value) return std::unexpected(DecodingError(value.error()));
  return std::optional<T>(std::move(*value));
}

// Only the note id is required; a change without "folderID" or "titleDigest" still reads, with
// none in that field.
std::expected<Record::NotesFiled::Change, DecodingError> changeFromJson(const json& value, std::string_view path) {
  Record::NotesFiled::Change change;
  NUVARO_DECODE(change.noteID, platform::requiredString(value, "noteID", path));
  NUVARO_DECODE(change.folderID, platform::optionalString(value, "folderID", path));
  NUVARO_DECODE(change.titleDigest, platform::optionalString(value, "titleDigest", path));
  return change;
}

// Called through optionalMember, so only for a preview that is there and not null. From then on
// the folder name is required: {} fails, while null reads as no preview.
std::expected<Record::NotesFiled::Preview, DecodingError> previewFromJson(const json& value, std::string_view path) {
  Record::NotesFiled::Preview preview;
  NUVARO_DECODE(preview.folderName, platform::requiredString(value, "folderName", path));
  NUVARO_DECODE(preview.title, platform::optionalString(value, "title", path));
  return preview;
}

// Adapts webhookTextsFromJson to the error type that the readers here share.
std::expected<WebhookTexts, DecodingError> unsentFromJson(const json& value, std::string_view path) {
  auto texts = webhookTextsFromJson(value, path);
  if (!texts) return std::unexpected(DecodingError(texts.error()));
  // `*texts` names an object that still exists, so without the move the texts would be copied into
  // the result.
  return std::move(*texts);
}

}  // namespace

// `unsent` goes through equalWebhookTexts because == on the optional would not apply the canonical
// comparison to the texts inside it.
bool Record::ExitSent::operator==(const ExitSent& other) const {
  return kinds == other.kinds && count == other.count && characters == other.characters &&
         platform::canonicallyEqual(sourceStepID, other.sourceStepID) && sourceIteration == other.sourceIteration &&
         equalWebhookTexts(unsent, other.unsent);
}

// Written out by hand because a defaulted operator would compare the texts byte for byte.
// NotesFiled relies on it when it compares its lists of changes.
bool Record::NotesFiled::Change::operator==(const Change& other) const {
  return platform::canonicallyEqual(noteID, other.noteID) && platform::canonicallyEqualOptional(folderID, other.folderID) &&
         platform::canonicallyEqualOptional(titleDigest, other.titleDigest);
}

// Reached through the optional in NotesFiled::operator== only when both previews are set; the
// optional itself settles the other cases.
bool Record::NotesFiled::Preview::operator==(const Preview& other) const {
  return platform::canonicallyEqual(folderName, other.folderName) && platform::canonicallyEqualOptional(title, other.title);
}

// Works on a copy, so the original keeps its preview. If there was one, the result no longer
// equals the original, and its JSON has no "preview" key.
Record::NotesFiled Record::NotesFiled::withoutPreview() const {
  NotesFiled copy = *this;
  copy.preview.reset();
  return copy;
}

// Changes are compared one by one in list order, so the same two changes swapped make the values
// unequal.
bool Record::NotesFiled::operator==(const NotesFiled& other) const {
  return changes == other.changes && platform::canonicallyEqualLists(createdFolderIDs, other.createdFolderIDs) &&
         platform::canonicallyEqualOptional(askedFolderID, other.askedFolderID) && isFolderProposed == other.isFolderProposed &&
         preview == other.preview;
}

// Every count takes part, so a difference in a single number makes two reads unequal. readThrough
// is compared exactly, without a tolerance.
bool Record::ConnectorReadCounts::operator==(const ConnectorReadCounts& other) const {
  return platform::canonicallyEqual(feed, other.feed) && read == other.read && malformed == other.malformed &&
         secretLike == other.secretLike && outOfScope == other.outOfScope && heardByNuvaro == other.heardByNuvaro &&
         added == other.added && updated == other.updated && unchanged == other.unchanged && stale == other.stale &&
         needsReview == other.needsReview && refusedAsInstruction == other.refusedAsInstruction &&
         isIncomplete == other.isIncomplete && readThrough == other.readThrough && platform::canonicallyEqualLists(itemIDs, other.itemIDs) &&
         platform::canonicallyEqualOptional(problem, other.problem);
}

// The time taken takes part too: two records alike in all else but with 12 and 13 milliseconds are
// unequal. The optional parts are equal when both are unset, or when both are set and their own
// operators agree.
bool Record::operator==(const WorkflowStepRecord& other) const {
  return platform::canonicallyEqual(stepID, other.stepID) && kind == other.kind && lane == other.lane && iteration == other.iteration &&
         state == other.state && input == other.input && output == other.output && chosen == other.chosen &&
         exit == other.exit && platform::canonicallyEqualOptional(reason, other.reason) && milliseconds == other.milliseconds &&
         filed == other.filed && connectorReads == other.connectorReads;
}

// Writing and reading use the same table, so a state added there gets its text for both directions
// at once.
std::string_view rawValue(Record::State state) { return platform::rawValue(kWorkflowStepRecordStateRawValues, state); }

// An unknown text gives none and leaves the decision to the caller, whereas
// workflowStepRecordFromJson turns it into a decoding error.
std::optional<Record::State> workflowStepRecordStateFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kWorkflowStepRecordStateRawValues, text);
}

// Optional parts are skipped when unset; the others are written even at zero, which is what
// workflowStepRecordFromJson requires. The smallest record has four keys: "stepID", "kind",
// "state" and "milliseconds".
ordered_json toJson(const Record& record) {
  ordered_json object = ordered_json::object();
  object["stepID"] = record.stepID;
  object["kind"] = std::string(rawValue(record.kind));
  putOptional(object, "lane", record.lane);
  putOptional(object, "iteration", record.iteration);
  object["state"] = std::string(rawValue(record.state));
  if (record.input) object["input"] = toJson(*record.input);
  if (record.output) object["output"] = toJson(*record.output);
  putOptional(object, "chosen", record.chosen);
  if (record.exit) object["exit"] = toJson(*record.exit);
  putOptional(object, "reason", record.reason);
  object["milliseconds"] = record.milliseconds;
  if (record.filed) object["filed"] = toJson(*record.filed);
  // Unset and empty differ: unset leaves the key out, while an empty list writes "connectorReads":
  // [].
  if (record.connectorReads) {
    ordered_json reads = ordered_json::array();
    for (const auto& counts : *record.connectorReads) reads.push_back(toJson(counts));
    object["connectorReads"] = std::move(reads);
  }
  return object;
}

ordered_json toJson(const Record::ExitSent& exit) {
  ordered_json object = ordered_json::object();
  ordered_json kinds = ordered_json::array();
  // Kinds are stored by their text and not their number, so changing such a text would keep
  // exitSentFromJson from reading JSON written before.
  for (WorkflowExit kind : exit.kinds) kinds.push_back(std::string(rawValue(kind)));
  object["kinds"] = std::move(kinds);
  object["count"] = exit.count;
  object["characters"] = exit.characters;
  object["sourceStepID"] = exit.sourceStepID;
  putOptional(object, "sourceIteration", exit.sourceIteration);
  // A set value gets the key even when it has no entries, in line with equalWebhookTexts, which
  // tells that state from an unset one.
  if (exit.unsent) object["unsent"] = toJson(*exit.unsent);
  return object;
}

ordered_json toJson(const Record::NotesFiled& filed) {
  ordered_json object = ordered_json::object();
  ordered_json changes = ordered_json::array();
  // The counterpart of changeFromJson, written inline; the key names in both must stay the same.
  for (const auto& change : filed.changes) {
    ordered_json item = ordered_json::object();
    item["noteID"] = change.noteID;
    putOptional(item, "folderID", change.folderID);
    putOptional(item, "titleDigest", change.titleDigest);
    changes.push_back(std::move(item));
  }
  object["changes"] = std::move(changes);
  object["createdFolderIDs"] = textArray(filed.createdFolderIDs);
  putOptional(object, "askedFolderID", filed.askedFolderID);
  object["isFolderProposed"] = filed.isFolderProposed;
  if (filed.preview) {
    ordered_json preview = ordered_json::object();
    preview["folderName"] = filed.preview->folderName;
    putOptional(preview, "title", filed.preview->title);
    object["preview"] = std::move(preview);
  }
  return object;
}

// Zeros are written as well, because connectorReadCountsFromJson requires each number; leaving
// them out would make the object unreadable.
ordered_json toJson(const Record::ConnectorReadCounts& counts) {
  ordered_json object = ordered_json::object();
  object["feed"] = counts.feed;
  object["read"] = counts.read;
  object["malformed"] = counts.malformed;
  object["secretLike"] = counts.secretLike;
  object["outOfScope"] = counts.outOfScope;
  object["heardByNuvaro"] = counts.heardByNuvaro;
  object["added"] = counts.added;
  object["updated"] = counts.updated;
  object["unchanged"] = counts.unchanged;
  object["stale"] = counts.stale;
  object["needsReview"] = counts.needsReview;
  object["refusedAsInstruction"] = counts.refusedAsInstruction;
  object["isIncomplete"] = counts.isIncomplete;
  object["readThrough"] = counts.readThrough;
  object["itemIDs"] = textArray(counts.itemIDs);
  putOptional(object, "problem", counts.problem);
  return object;
}

// The order of the reads does not affect a good result but decides which error a bad one gives:
// with both "stepID" and "state" missing, the error is about "stepID". Keys not named here are
// ignored.
std::expected<Record, DecodingError> workflowStepRecordFromJson(const json& value, std::string_view path) {
  Record record;
  NUVARO_DECODE(record.stepID, platform::requiredString(value, "stepID", path));
  NUVARO_DECODE(record.kind, requiredRawValue(value, "kind", path, kWorkflowStepKindRawValues));
  NUVARO_DECODE(record.lane, platform::optionalWholeNumber(value, "lane", path));
  NUVARO_DECODE(record.iteration, platform::optionalWholeNumber(value, "iteration", path));
  NUVARO_DECODE(record.state, requiredRawValue(value, "state", path, kWorkflowStepRecordStateRawValues));
  // The type must be spelled out because T appears only in optionalMember's result and cannot be
  // deduced from the arguments.
  NUVARO_DECODE(record.input, optionalMember<WorkflowItems>(value, "input", path, workflowItemsFromJson));
  NUVARO_DECODE(record.output, optionalMember<WorkflowItems>(value, "output", path, workflowItemsFromJson));
  NUVARO_DECODE(record.chosen, platform::optionalWholeNumber(value, "chosen", path));
  NUVARO_DECODE(record.exit, optionalMember<Record::ExitSent>(value, "exit", path, exitSentFromJson));
  NUVARO_DECODE(record.reason, platform::optionalString(value, "reason", path));
  NUVARO_DECODE(record.milliseconds, platform::requiredWholeNumber(value, "milliseconds", path));
  NUVARO_DECODE(record.filed, optionalMember<Record::NotesFiled>(value, "filed", path, notesFiledFromJson));
  NUVARO_DECODE(record.connectorReads, optionalElements(value, "connectorReads", path, connectorReadCountsFromJson));
  return record;
}

// An exit that is present but lacks a required member fails the whole record; only a missing or
// null "exit" reads as none.
std::expected<Record::ExitSent, DecodingError> exitSentFromJson(const json& value, std::string_view path) {
  Record::ExitSent exit;
  NUVARO_DECODE(exit.kinds, requiredElements(value, "kinds", path, rawValueReader(kWorkflowExitRawValues)));
  NUVARO_DECODE(exit.count, platform::requiredWholeNumber(value, "count", path));
  NUVARO_DECODE(exit.characters, platform::requiredWholeNumber(value, "characters", path));
  NUVARO_DECODE(exit.sourceStepID, platform::requiredString(value, "sourceStepID", path));
  NUVARO_DECODE(exit.sourceIteration, platform::optionalWholeNumber(value, "sourceIteration", path));
  NUVARO_DECODE(exit.unsent, optionalMember<WebhookTexts>(value, "unsent", path, unsentFromJson));
  return exit;
}

std::expected<Record::NotesFiled, DecodingError> notesFiledFromJson(const json& value, std::string_view path) {
  Record::NotesFiled filed;
  NUVARO_DECODE(filed.changes, requiredElements(value, "changes", path, changeFromJson));
  // Required even when no folder was created, in which case it holds an empty list.
  NUVARO_DECODE(filed.createdFolderIDs, requiredElements(value, "createdFolderIDs", path, textElement));
  NUVARO_DECODE(filed.askedFolderID, platform::optionalString(value, "askedFolderID", path));
  NUVARO_DECODE(filed.isFolderProposed, platform::requiredBool(value, "isFolderProposed", path));
  NUVARO_DECODE(filed.preview, optionalMember<Record::NotesFiled::Preview>(value, "preview", path, previewFromJson));
  return filed;
}

std::expected<Record::ConnectorReadCounts, DecodingError> connectorReadCountsFromJson(const json& value,
                                                                                      std::string_view path) {
  Record::ConnectorReadCounts counts;
  NUVARO_DECODE(counts.feed, platform::requiredString(value, "feed", path));
  // Pairs each key with the address of the field it fills, so one loop does the eleven reads. The
  // pointers aim into the local `counts`, so the table must be used before that object is
  // returned. A new count needs an entry here besides its line in toJson and in operator==.
  const std::pair<std::string_view, std::int64_t*> numbers[] = {
      {"read", &counts.read},
      {"malformed", &counts.malformed},
      {"secretLike", &counts.secretLike},
      {"outOfScope", &counts.outOfScope},
      {"heardByNuvaro", &counts.heardByNuvaro},
      {"added", &counts.added},
      {"updated", &counts.updated},
      {"unchanged", &counts.unchanged},
      {"stale", &counts.stale},
      {"needsReview", &counts.needsReview},
      {"refusedAsInstruction", &counts.refusedAsInstruction},
  };
  // Fields are filled in table order, and the first bad number ends the function. With "stale"
  // missing, the eight counts before it are already set, but the caller gets only the error.
  for (const auto& [key, target] : numbers) NUVARO_DECODE(*target, platform::requiredWholeNumber(value, key, path));
  NUVARO_DECODE(counts.isIncomplete, platform::requiredBool(value, "isIncomplete", path));
  NUVARO_DECODE(counts.readThrough, platform::requiredDouble(value, "readThrough", path));
  NUVARO_DECODE(counts.itemIDs, requiredElements(value, "itemIDs", path, textElement));
  NUVARO_DECODE(counts.problem, platform::optionalString(value, "problem", path));
  return counts;
}

}  // namespace nuvaro::core
