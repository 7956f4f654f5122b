/*
 * Converts the look-up's records to JSON trees and JSON text, and reads them back from parsed
 * JSON. For output, one field list per record runs against either a tree builder or a text
 * builder, so the two forms share their keys and order. For input, a reader pulls the same keys
 * through a RecordFields object that collects failure in its `error`, and the finished record is
 * returned only if that is still unset. A key added or renamed in a field list therefore needs the
 * same change in the matching reader.
 */
#include "retrieval/tools/brain_records.h"

#include <utility>

namespace nuvaro::retrieval {

std::string_view rawValue(BrainStopReason reason) { return platform::rawValue(kBrainStopReasonRawValues, reason); }

std::optional<BrainStopReason> brainStopReasonFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kBrainStopReasonRawValues, text);
}

namespace {

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const BrainNameCandidate& candidate) {
  // The order of the chained calls is the order of the keys, so moving a call changes the output.
  return object.text("kind", candidate.kind)
      .text("name", candidate.name)
      .optionalText("company", candidate.company)
      .finish();
}

template <class Form>
auto written(Form object, const BrainSourceRecord& source) {
  return object.text("service", source.service)
      .text("externalID", source.externalID)
      .integer("version", source.version)
      .date("occurredAt", source.occurredAt)
      .finish();
}

template <class Form>
auto written(Form object, const BrainRecord& record) {
  // The id travels as its text form, which the reader parses back into a UUID.
  return object.text("brainItemID", record.brainItemID.text())
      .text("kind", record.kind)
      .text("status", record.status)
      .text("statement", record.statement)
      .text("reason", record.reason)
      .text("premise", record.premise)
      .text("appliesTo", record.appliesTo)
      .optionalText("company", record.company)
      .optionalText("project", record.project)
      .optionalText("counterpart", record.counterpart)
      .optionalText("counterpartCompany", record.counterpartCompany)
      .optionalDate("validUntil", record.validUntil)
      .text("whySelected", record.whySelected)
      .records("sources", record.sources)
      .integer("moreSources", record.moreSources)
      .text("saidBy", record.saidBy)
      .boolean("isPolicy", record.isPolicy)
      .finish();
}

using Tree = std::expected<nlohmann::ordered_json, platform::JsonWriteError>;
using Text = std::expected<std::string, platform::JsonWriteError>;

}  // namespace

// The builder passed in picks the form: RecordObject makes the result a tree here, while
// RecordText makes it a string in the toText overloads. Callers only choose how dates are written.
Tree toJson(const BrainNameCandidate& candidate, const RecordDateForm& dates) {
  return written(RecordObject(dates), candidate);
}
Tree toJson(const BrainSourceRecord& source, const RecordDateForm& dates) {
  return written(RecordObject(dates), source);
}
Tree toJson(const BrainRecord& record, const RecordDateForm& dates) { return written(RecordObject(dates), record); }

Text toText(const BrainNameCandidate& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const BrainSourceRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }
Text toText(const BrainRecord& record, const RecordTextForm& form) { return written(RecordText(form), record); }

std::expected<BrainNameCandidate, platform::JsonError> brainNameCandidateFromJson(const nlohmann::json& value,
                                                                                  const RecordDateForm& dates,
                                                                                  std::string_view path) {
  RecordFields fields(value, path, dates);
  // Values are matched to members by position, and `kind` and `name` are both strings, so swapping
  // them would still compile. Braces also fix the reads to left-to-right order.
  BrainNameCandidate candidate{fields.text("kind"), fields.text("name"), fields.optionalText("company")};
  // One check after all the reads is enough: whatever a failed read put into the candidate is
  // dropped with it.
  if (fields.error) return std::unexpected(*fields.error);
  return candidate;
}

std::expected<BrainSourceRecord, platform::JsonError> brainSourceRecordFromJson(const nlohmann::json& value,
                                                                                const RecordDateForm& dates,
                                                                                std::string_view path) {
  RecordFields fields(value, path, dates);
  // As with the candidate, the values must follow the member order of BrainSourceRecord.
  BrainSourceRecord source{fields.text("service"), fields.text("externalID"), fields.integer("version"),
                           fields.date("occurredAt")};
  if (fields.error) return std::unexpected(*fields.error);
  return source;
}

std::expected<BrainRecord, platform::JsonError> brainRecordFromJson(const nlohmann::json& value,
                                                                    const RecordDateForm& dates,
                                                                    std::string_view path) {
  RecordFields fields(value, path, dates);
  BrainRecord record;
  const auto idText = fields.text("brainItemID");
  // Text that is present but does not parse as a UUID is reported as an unknown value at the
  // member's own path, not as a wrong type.
  if (auto id = platform::UUID::parse(idText)) {
    record.brainItemID = *id;
  } else {
    fields.fail({platform::JsonErrorKind::unknownValue, platform::memberPath(path, "brainItemID")});
  }
  record.kind = fields.text("kind");
  record.status = fields.text("status");
  record.statement = fields.text("statement");
  record.reason = fields.text("reason");
  record.premise = fields.text("premise");
  record.appliesTo = fields.text("appliesTo");
  record.company = fields.optionalText("company");
  record.project = fields.optionalText("project");
  record.counterpart = fields.optionalText("counterpart");
  record.counterpartCompany = fields.optionalText("counterpartCompany");
  record.validUntil = fields.optionalDate("validUntil");
  record.whySelected = fields.text("whySelected");
  // The array is read only while nothing has failed, since the record would be discarded anyway.
  if (!fields.error) {
    auto sources = platform::requiredArray(value, "sources", path);
    if (!sources) {
      fields.fail(sources.error());
    } else {
      const auto sourcesPath = platform::memberPath(path, "sources");
      // The error test in the loop condition ends it at the first source that cannot be read;
      // later elements are not looked at.
      for (std::size_t index = 0; index < (*sources)->size() && !fields.error; ++index) {
        // The element's path, with its index, goes down to the source reader, so that an error
        // inside a source names the element it came from.
        auto source = brainSourceRecordFromJson((**sources)[index], dates, platform::elementPath(sourcesPath, index));
        if (source) {
          record.sources.push_back(std::move(*source));
        } else {
          fields.fail(source.error());
        }
      }
    }
  }
  record.moreSources = fields.integer("moreSources");
  record.saidBy = fields.text("saidBy");
  record.isPolicy = fields.boolean("isPolicy");
  // Sources read before a failure are dropped here too: a caller gets a whole record or an error,
  // never a partly filled one.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
