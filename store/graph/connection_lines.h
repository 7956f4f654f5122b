// The spoken lines behind a connection: each evidence segment of a session
// with the line before and after it, every line with its resolved speaker.
// Part of the reader's interface for the host application: the MCP program
// does not call it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

struct ConnectionLine {
  std::string id;  // the segment id
  platform::Date startedAt = 0;
  bool isSelf = false;                     // the resolved key is "self"
  std::optional<std::string> speakerName;  // the name shown for the resolved key
  std::string speakerKey;                  // after one merge step
  std::string text;
  bool isEvidence = false;  // one of the segments asked for
  bool operator==(const ConnectionLine&) const = default;
};

// A session's speaker rows: which keys were merged into which, and the name
// shown for each key that has one.
struct SpeakerNameRows {
  std::map<std::string, std::string> merges;
  std::map<std::string, std::string> names;
  bool operator==(const SpeakerNameRows&) const = default;
};

// The speaker rows of `sessionID`, inside the caller's transaction. Fails
// with the database's error.
std::expected<SpeakerNameRows, platform::SqlError> speakerNameRows(platform::Connection& connection,
                                                                   std::string_view sessionID);

// The lines of session `sessionID` (a raw session id) around the evidence
// segments `segmentIDs` (any order, repeats allowed): each evidence segment
// with the one before and after it, each line once, in transcript order.
// Empty when no id names a segment of the session (the speaker rows are then
// not read). The segments and the speaker rows are read in two separate
// read transactions; fails with the database's error of either.
std::expected<std::vector<ConnectionLine>, platform::SqlError> connectionLines(
    const StoreReader& reader, std::string_view sessionID, const std::vector<std::string>& segmentIDs);

}  // namespace nuvaro::store
