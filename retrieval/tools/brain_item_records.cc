/*
 * Builds flat records from stored memory items and from ranked ones, writes records as a JSON tree
 * or as text, and reads them back from JSON. Both written forms of a record run through one
 * `written` template, so they carry the same keys in the same order. The readers use those keys
 * again, so a key has to change on both sides together. While reading, a failure is held in
 * RecordFields and looked at once at the end, so a partly read record is not returned.
 */
#include "retrieval/tools/brain_item_records.h"

#include <cmath>
#include <utility>

namespace nuvaro::retrieval {
namespace {

std::optional<std::string> reviewReasonText(const std::optional<core::BrainReviewReason>& reason) {
  if (!reason) return std::nullopt;
  return std::string(rawValue(*reason));
}

// A name that is missing leaves its place in the phrase empty instead of failing, so a company
// scope without a company still gives the brackets with nothing between them.
std::string scopePhrase(const core::BrainScope& scope) {
  switch (scope.appliesTo) {
    case core::BrainAppliesTo::global:
      return "全体の方針";
    case core::BrainAppliesTo::company:
      return "会社「" + scope.company.value_or("") + "」の方針";
    case core::BrainAppliesTo::project:
      return "案件「" + scope.project.value_or("") + "」の方針";
    case core::BrainAppliesTo::counterpart:
      return (scope.counterpart ? scope.counterpart->name : std::string()) + "さんへの方針";
  }
  // Reached only by a value outside the enumerators above, which then reads as the global scope.
  return "全体の方針";
}

// The scope's names as both record kinds carry them: the counterpart's
// company only with a counterpart.
template <class Record>
void fillScope(Record& record, const core::BrainScope& scope) {
  // Company and project are copied whatever `appliesTo` says, so a reader has to look at
  // `appliesTo` to know which name the scope rests on.
  record.appliesTo = std::string(rawValue(scope.appliesTo));
  record.company = scope.company;
  record.project = scope.project;
  if (scope.counterpart) {
    record.counterpart = scope.counterpart->name;
    record.counterpartCompany = scope.counterpart->company;
  }
}

// The UUID text under `key`; a text that is no UUID fails the fields.
platform::UUID uuidField(RecordFields& fields, std::string_view key) {
  const std::string text = fields.text(key);
  // Covers an earlier failure as well as one from the read just made. Without it the leftover text
  // would be parsed too and could raise a second failure that hides the first. The nil UUID
  // returned is a filler, to be used only after `fields.error` has been checked.
  if (fields.error) return {};
  if (auto id = platform::UUID::parse(text)) return *id;
  fields.fail({platform::JsonErrorKind::unknownValue, platform::memberPath(fields.path(), key)});
  return {};
}

// The nested records of the array under `key`, each read by `read`.
template <class Record, class Read>
std::vector<Record> recordsField(RecordFields& fields, std::string_view key, Read&& read) {
  std::vector<Record> records;
  // After an earlier failure the array is not looked at, since the caller is going to discard the
  // whole record.
  if (fields.error) return records;
  auto array = platform::requiredArray(fields.object(), key, fields.path());
  if (!array) {
    fields.fail(array.error());
    return records;
  }
  const std::string arrayPath = platform::memberPath(fields.path(), key);
  // The error check in the condition stops at the first bad element: if the element at index 1
  // fails, the one at index 2 is not read. The elements already gathered are still returned, but
  // the caller's final check discards them.
  for (std::size_t index = 0; index < (*array)->size() && !fields.error; ++index) {
    // The element gets its own path, made from the array's path and its index, so an error inside
    // it can be traced to its place in the outer document. The date form is passed down so that
    // nested dates are read like the outer ones.
    auto record = read((**array)[index], fields.dates(), platform::elementPath(arrayPath, index));
    if (record) {
      records.push_back(std::move(*record));
    } else {
      fields.fail(record.error());
    }
  }
  return records;
}

// The nested record under `key`, read by `read`.
template <class Record, class Read>
Record recordField(RecordFields& fields, std::string_view key, Read&& read) {
  // An empty record is the filler here, so Record has to be default constructible.
  if (fields.error) return {};
  auto object = platform::requiredObject(fields.object(), key, fields.path());
  if (!object) {
    fields.fail(object.error());
    return {};
  }
  // The nested reader makes a RecordFields of its own, so its failure does not show in the outer
  // one until it is handed over below.
  auto record = read(**object, fields.dates(), platform::memberPath(fields.path(), key));
  if (!record) {
    fields.fail(record.error());
    return {};
  }
  return std::move(*record);
}

// Filled by position, so the order here has to follow the members of BrainSourceRecord.
BrainSourceRecord sourceRecord(const core::BrainSourceRef& source) {
  return BrainSourceRecord{source.service, source.externalID, source.version, source.occurredAt};
}

}  // namespace

// Status, kind, statement, scope and sources come from the item itself, while the update time, the
// review reason and who said it are kept beside it in the entry.
BrainItemRecord brainItemRecord(const store::BrainEntry& entry) {
  const core::BrainItem& item = entry.item;
  BrainItemRecord record;
  record.brainItemID = item.id;
  record.status = std::string(rawValue(item.status));
  record.kind = std::string(rawValue(item.kind));
  record.statement = item.statement;
  fillScope(record, item.scope);
  // The stored value was whole milliseconds, so this gives it back exactly.
  record.updatedAt = platform::millisecondsSince1970(entry.updatedAt).value_or(0);
  record.reviewReason = reviewReasonText(entry.reviewReason);
  record.saidBy = std::string(store::rawValue(entry.saidBy));
  // The first source alone gives the service. An item without sources leaves it unset, and the
  // check is needed because front() on an empty vector is undefined.
  if (!item.sources.empty()) record.service = item.sources.front().service;
  return record;
}

// Joins the scope phrase and one ground for the match. A topic found in the task is given by
// itself, and the overlap is mentioned only without one. A ratio of 0.424 becomes 42.4 and is
// shown as 42%, and 0.425 or a little more is shown as 43%.
std::string whySelectedText(const BrainRanker::Ranked& ranked) {
  std::string match;
  if (ranked.lexical.isTopicInTask) {
    match = "話題「" + ranked.item.topic + "」が今の仕事に含まれる";
  } else {
    match = "文の " + std::to_string(std::llround(ranked.lexical.ratio * 100)) + "% が今の仕事と重なる";
  }
  return scopePhrase(ranked.item.scope) + "。" + match + "。";
}

// An absent `saidBy` marks a policy, a present one an ordinary item.
BrainRecord brainRecord(const BrainRanker::Ranked& ranked, const std::optional<store::BrainSaidBy>& saidBy) {
  const core::BrainItem& item = ranked.item;
  BrainRecord record;
  record.brainItemID = item.id;
  record.kind = std::string(rawValue(item.kind));
  record.status = std::string(rawValue(item.status));
  record.statement = item.statement;
  record.reason = item.reason;
  record.premise = item.premise;
  fillScope(record, item.scope);
  record.validUntil = item.validUntil;
  record.whySelected = whySelectedText(ranked);
  for (const core::BrainSourceRef& source : item.sources) record.sources.push_back(sourceRecord(source));
  record.moreSources = item.moreSources;
  // A policy is written as said by the user, so `saidBy` alone cannot tell it from an item the
  // user really said. `isPolicy`, taken from the same optional, makes the difference.
  record.saidBy = std::string(store::rawValue(saidBy.value_or(store::BrainSaidBy::user)));
  record.isPolicy = !saidBy.has_value();
  return record;
}

namespace {

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const BrainItemRecord& record) {
  // The return type is whatever finish() gives, a tree or a text, which is why it is left to
  // `auto`. The id is written in canonical upper case, though uuidField accepts either case when
  // reading. Members written as optional here are read as optional in brainItemRecordFromJson, and
  // the two have to stay paired.
  return object.text("brainItemID", record.brainItemID.text())
      .text("status", record.status)
      .text("kind", record.kind)
      .text("statement", record.statement)
      .text("appliesTo", record.appliesTo)
      .optionalText("company", record.company)
      .optionalText("project", record.project)
      .optionalText("counterpart", record.counterpart)
      .optionalText("counterpartCompany", record.counterpartCompany)
      .integer("updatedAt", record.updatedAt)
      .optionalText("reviewReason", record.reviewReason)
      .text("saidBy", record.saidBy)
      .optionalText("service", record.service)
      .finish();
}

template <class Form>
auto written(Form object, const BrainTargetRecord& record) {
  return object.text("brainItemID", record.brainItemID.text()).text("statement", record.statement).finish();
}

template <class Form>
auto written(Form object, const BrainForgetEffects& record) {
  return object.optionalText("restores", record.restores).integer("alsoForgotten", record.alsoForgotten).finish();
}

template <class Form>
auto written(Form object, const BrainItemDetailRecord& record) {
  // Nested records and plain members are mixed here. The reader matches `record` with recordField
  // and `records` with recordsField, so changing one member to an array means changing both
  // functions.
  return object.record("item", record.item)
      .text("reason", record.reason)
      .text("premise", record.premise)
      .texts("purposes", record.purposes)
      .optionalDate("validUntil", record.validUntil)
      .records("sources", record.sources)
      .texts("replaced", record.replaced)
      .texts("replacedBy", record.replacedBy)
      .records("replacementTargets", record.replacementTargets)
      .boolean("isActivatable", record.isActivatable)
      .record("forgetEffects", record.forgetEffects)
      .finish();
}

using Tree = std::expected<nlohmann::ordered_json, platform::JsonWriteError>;
using Text = std::expected<std::string, platform::JsonWriteError>;

}  // namespace

// The overloads differ by record type, and that type picks the matching `written` template. A new
// record type needs its field list above and an overload in both groups.
Tree toJson(const BrainItemRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }
Tree toJson(const BrainTargetRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const BrainForgetEffects& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}
Tree toJson(const BrainItemDetailRecord& record, const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}

// The same field lists as for the trees, with the form for text in place of the date form.
Text toText(const BrainItemRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const BrainTargetRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const BrainForgetEffects& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const BrainItemDetailRecord& record, const RecordTextForm& form) {
  return written(RecordText(form), record);
}

// The fields are read without a check in between, because one failure is enough to discard the
// record at the end. Status, kind, `appliesTo` and `saidBy` are taken as text and not matched
// against the enumerations here, while the id has to parse as a UUID.
std::expected<BrainItemRecord, platform::JsonError> brainItemRecordFromJson(const nlohmann::json& value,
                                                                            const RecordDateForm& dates,
                                                                            std::string_view path) {
  RecordFields fields(value, path, dates);
  BrainItemRecord record;
  record.brainItemID = uuidField(fields, "brainItemID");
  record.status = fields.text("status");
  record.kind = fields.text("kind");
  record.statement = fields.text("statement");
  record.appliesTo = fields.text("appliesTo");
  record.company = fields.optionalText("company");
  record.project = fields.optionalText("project");
  record.counterpart = fields.optionalText("counterpart");
  record.counterpartCompany = fields.optionalText("counterpartCompany");
  record.updatedAt = fields.integer("updatedAt");
  record.reviewReason = fields.optionalText("reviewReason");
  record.saidBy = fields.text("saidBy");
  record.service = fields.optionalText("service");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<BrainTargetRecord, platform::JsonError> brainTargetRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path) {
  RecordFields fields(value, path, dates);
  BrainTargetRecord record;
  record.brainItemID = uuidField(fields, "brainItemID");
  record.statement = fields.text("statement");
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<BrainForgetEffects, platform::JsonError> brainForgetEffectsFromJson(const nlohmann::json& value,
                                                                                  const RecordDateForm& dates,
                                                                                  std::string_view path) {
  RecordFields fields(value, path, dates);
  // Braces evaluate their entries from left to right, so `restores` is read before
  // `alsoForgotten`. Their order also has to follow the members of the struct.
  BrainForgetEffects record{fields.optionalText("restores"), fields.integer("alsoForgotten")};
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

std::expected<BrainItemDetailRecord, platform::JsonError> brainItemDetailRecordFromJson(const nlohmann::json& value,
                                                                                        const RecordDateForm& dates,
                                                                                        std::string_view path) {
  RecordFields fields(value, path, dates);
  BrainItemDetailRecord record;
  // The record type is named because it cannot be deduced from the arguments. The reader passed in
  // is the same function that reads such a record on its own, so nested and separate records
  // follow the same rules.
  record.item = recordField<BrainItemRecord>(fields, "item", brainItemRecordFromJson);
  record.reason = fields.text("reason");
  record.premise = fields.text("premise");
  record.purposes = fields.texts("purposes");
  record.validUntil = fields.optionalDate("validUntil");
  record.sources = recordsField<BrainSourceRecord>(fields, "sources", brainSourceRecordFromJson);
  record.replaced = fields.texts("replaced");
  record.replacedBy = fields.texts("replacedBy");
  record.replacementTargets = recordsField<BrainTargetRecord>(fields, "replacementTargets", brainTargetRecordFromJson);
  record.isActivatable = fields.boolean("isActivatable");
  record.forgetEffects = recordField<BrainForgetEffects>(fields, "forgetEffects", brainForgetEffectsFromJson);
  // This check has to come after the last field: until it passes, any member above may hold a
  // filler value.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
