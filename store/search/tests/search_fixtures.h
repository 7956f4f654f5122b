// Store files for the search tests: the reader's fixture (sessions, segments,
// speakers, topics written through the store writer) plus action items,
// events with their entities and segments, and embedding windows.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/intelligence/date_interval.h"
#include "store/reader/tests/reader_fixtures.h"
#include "store/schema/embedding_vectors.h"

namespace nuvaro::store::testing {

// The optional fields left unset are stored as NULL, while an unset dueText is stored as an empty
// string, so a test can tell the two kinds of missing value apart. The id and session id start
// empty, and a test that adds several rows sets them itself.
struct ActionItemRow {
  std::string id = {};
  std::string sessionID = {};
  std::string text = "item";
  std::string status = "open";
  std::string segmentIDs = "[]";
  std::string owner = "me";
  std::optional<std::string> ownerSpeakerKey = std::nullopt;
  std::string dueText = {};
  std::optional<std::int64_t> dueAt = std::nullopt;
};

// Only the event's own row. Its entities and segments live in tables of their own and are added by
// addEntity and addEventSegment under the same event id.
struct EventRow {
  std::string id = {};
  std::string sessionID = {};
  std::string kind = "decision";
  std::string text = "event";
  std::int64_t saidAt = 0;
  std::optional<std::int64_t> targetStartedAt = std::nullopt;
  std::optional<std::int64_t> targetEndedAt = std::nullopt;
  std::optional<std::string> supersedes = std::nullopt;
};

// The interval between two times in milliseconds since 1970.
inline core::DateInterval intervalBetween(std::int64_t start, std::int64_t end) { return {dateAt(start), dateAt(end)}; }

// The little-endian bytes of `values`, as embedding vectors are stored.
inline std::vector<std::uint8_t> vectorBytes(const std::vector<float>& values) { return storedVectorBytes(values); }

class SearchTest : public ReaderTest {
 protected:
  // Adds a segment and returns its sequence number.
  std::int64_t addLine(const SegmentRow& row) {
    // The database assigns the sequence number on insert, so it is read back afterwards by the
    // row's id.
    addSegment(row);
    auto seq = store_->read([&](platform::Connection& connection) {
      return connection.prepare("SELECT seq FROM transcript_segments WHERE id = ?", row.id)
          ->fetchOne([](const platform::Statement& r) { return r.int64(0); });
    });
    // Two layers are checked: the read may have failed, or it may have found no row.
    EXPECT_TRUE(seq && *seq);
    // EXPECT_TRUE lets the test run on, so the dereference is guarded again and -1 stands for a
    // number that was not found.
    return seq && *seq ? **seq : -1;
  }

  // Arguments bind by position and must stay in the order of the column list.
  void addActionItem(const ActionItemRow& row) {
    run("INSERT INTO action_items (id, session_id, text, status, segment_ids, owner, owner_speaker_key, due_text,"
        " due_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.text, row.status, row.segmentIDs, row.owner, row.ownerSpeakerKey, row.dueText,
        row.dueAt);
  }

  void addEvent(const EventRow& row) {
    run("INSERT INTO events (id, session_id, kind, text, said_at, target_started_at, target_ended_at, supersedes)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.kind, row.text, row.saidAt, row.targetStartedAt, row.targetEndedAt, row.supersedes);
  }

  void addEntity(std::string_view eventID, std::string_view kind, std::string_view name) {
    run("INSERT INTO event_entities (event_id, kind, name) VALUES (?, ?, ?)", eventID, kind, name);
  }

  void addEventSegment(std::string_view eventID, std::string_view segmentID) {
    run("INSERT INTO event_segments (event_id, segment_id) VALUES (?, ?)", eventID, segmentID);
  }

  // The bytes are written just as given; vectorBytes makes them from floats.
  void addWindow(std::string_view sessionID, std::int64_t firstSeq, std::int64_t lastSeq, std::string_view model,
                 const std::vector<std::uint8_t>& vector) {
    run("INSERT INTO embeddings (session_id, first_seq, last_seq, model_id, vector) VALUES (?, ?, ?, ?, ?)", sessionID,
        firstSeq, lastSeq, model, vector);
  }
};

}  // namespace nuvaro::store::testing
