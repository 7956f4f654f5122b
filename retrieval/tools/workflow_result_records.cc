/*
 * Converts workflow run records and their texts to keyed JSON or straight to text, and reads them
 * back from JSON. Writing goes through one field list per record type, a template that the JSON
 * and text functions each call with their own writer, so both forms share names and order. Reading
 * is separate code that repeats the same member names, so a field added to or renamed in the lists
 * must be changed there too. The run reader hands each element of its texts to the text reader.
 */
#include "retrieval/tools/workflow_result_records.h"

#include <utility>

namespace nuvaro::retrieval {

namespace {

// Each record's fields, listed once for both forms (`Form` is RecordObject
// or RecordText).
template <class Form>
auto written(Form object, const WorkflowTextRecord& record) {
  // The call's result is dropped and `object` is used again below, so the writer has to take the
  // field in place.
  if (record.iteration) object.integer("iteration", *record.iteration);
  return object.text("text", record.text).finish();
}

template <class Form>
auto written(Form object, const WorkflowResultRecord& record) {
  return object.text("runID", record.runID)
      .text("workflowID", record.workflowID)
      .text("workflowName", record.workflowName)
      .date("startedAt", record.startedAt)
      .date("endedAt", record.endedAt)
      .text("status", record.status)
      .texts("sessionIDs", record.sessionIDs)
      .records("texts", record.texts)
      .boolean("truncated", record.truncated)
      .finish();
}

}  // namespace

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const WorkflowTextRecord& record,
                                                                       const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}

std::expected<nlohmann::ordered_json, platform::JsonWriteError> toJson(const WorkflowResultRecord& record,
                                                                       const RecordDateForm& dates) {
  return written(RecordObject(dates), record);
}

std::expected<std::string, platform::JsonWriteError> toText(const WorkflowTextRecord& record,
                                                            const RecordTextForm& form) {
  return written(RecordText(form), record);
}

std::expected<std::string, platform::JsonWriteError> toText(const WorkflowResultRecord& record,
                                                            const RecordTextForm& form) {
  return written(RecordText(form), record);
}

std::expected<WorkflowTextRecord, platform::JsonError> workflowTextRecordFromJson(const nlohmann::json& value,
                                                                                  std::string_view path) {
  if (!value.is_object()) return std::unexpected(platform::JsonError{platform::JsonErrorKind::notAnObject, std::string(path)});
  auto iteration = platform::optionalWholeNumber(value, "iteration", path);
  if (!iteration) return std::unexpected(iteration.error());
  auto text = platform::requiredString(value, "text", path);
  if (!text) return std::unexpected(text.error());
  // `*iteration` is still an optional here: the check above catches a failed read, while an absent
  // number passes through as none.
  return WorkflowTextRecord{*iteration, std::move(*text)};
}

std::expected<WorkflowResultRecord, platform::JsonError> workflowResultRecordFromJson(const nlohmann::json& value,
                                                                                      const RecordDateForm& dates,
                                                                                      std::string_view path) {
  RecordFields fields(value, path, dates);
  // Values go in by position, so their order must match the struct's declaration; two swapped
  // strings or dates would still compile. Braces also fix the evaluation left to right, so members
  // are read in field order.
  WorkflowResultRecord record{fields.text("runID"),         fields.text("workflowID"), fields.text("workflowName"),
                              fields.date("startedAt"),     fields.date("endedAt"),    fields.text("status"),
                              fields.texts("sessionIDs"),   {},                        false};
  // After an earlier failure the texts are not looked at, so that error is the one returned.
  if (!fields.error) {
    const std::string textsPath = platform::memberPath(path, "texts");
    const auto texts = value.find("texts");
    // A null counts as missing, but an empty array is accepted and leaves the run without texts.
    if (texts == value.end() || texts->is_null()) {
      fields.fail({platform::JsonErrorKind::missingMember, textsPath});
    } else if (!texts->is_array()) {
      fields.fail({platform::JsonErrorKind::wrongType, textsPath});
    } else {
      // Stops at the first bad element: with three texts and the second malformed, index 2 is
      // never parsed.
      for (std::size_t index = 0; index < texts->size() && !fields.error; ++index) {
        auto text = workflowTextRecordFromJson((*texts)[index], platform::elementPath(textsPath, index));
        if (text) {
          record.texts.push_back(std::move(*text));
        } else {
          fields.fail(std::move(text.error()));
        }
      }
    }
  }
  // Filled in last to keep the field order, since `texts` comes before it.
  record.truncated = fields.boolean("truncated");
  // One check covers every read above; a partly filled record is dropped here, not returned.
  if (fields.error) return std::unexpected(*fields.error);
  return record;
}

}  // namespace nuvaro::retrieval
