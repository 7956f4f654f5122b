// The form in which a retrieval record reaches a client: the text of the
// record's own JSON with every key in snake_case and every date as internet
// date-time text in the calendar's zone.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "retrieval/tools/record_json.h"

namespace nuvaro::mcp {

// The key in snake_case: "_" goes before each uppercase character that
// follows a lowercase one or a number, then the whole key is lower-cased
// ("segmentID" → "segment_id", "linkedSessionIDs" → "linked_session_ids").
// Character classes are Unicode's; a key without capitals is unchanged.
std::string snakeCase(std::string_view key);

// The form of a record's text for a client: dates in `calendar`'s zone; the
// key of every object, at any depth, converted by snakeCase and sorted; "/"
// unescaped; damaged texts and numbers mended as encodeReply mends them.
retrieval::RecordTextForm clientTextForm(const platform::Calendar& calendar);

// `date` as one JSON string: "2025-06-18T09:30:00+09:00" in the calendar's
// zone, whole seconds, "Z" for a zero offset. Empty text for a date the
// calendar cannot write.
nlohmann::json encodeDate(platform::Date date, const platform::Calendar& calendar);

// The record encoding failed: a date of the record has no text form.
struct RecordEncodingError {
  bool operator==(const RecordEncodingError&) const = default;
};

// The client text of one retrieval record (any record type with a
// `retrieval::toText(record, form)` form) in clientTextForm. Fails when a
// date cannot be written.
template <class Record>
std::expected<std::string, RecordEncodingError> recordText(const Record& record, const platform::Calendar& calendar) {
  // Found by argument-dependent look-up beside each record type.
  auto text = toText(record, clientTextForm(calendar));
  if (!text) return std::unexpected(RecordEncodingError{});
  return std::move(*text);
}

// Whether recordText writes the record (its dates can all be written),
// found without writing it.
template <class Record>
bool recordWritable(const Record& record, const platform::Calendar& calendar) {
  retrieval::RecordTextForm form = clientTextForm(calendar);
  form.writes = false;
  return toText(record, form).has_value();
}

}  // namespace nuvaro::mcp
