// A store file in a temporary folder, written through the store writer, and
// a RetrievalTools value over a read-only reader of it, as the MCP server
// builds one per call.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/intelligence/search_query.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"

namespace nuvaro::retrieval::testing {

// Milliseconds since 1970 of 2026-03-02 00:00 in Tokyo (a Monday), the day
// the fixtures' conversations start from.
inline constexpr std::int64_t kDayOne = 1772377200000;
// Stored times are in milliseconds, so tests write offsets as multiples of this: kDayOne + 120 *
// kMinute is 02:00 on day one in Tokyo.
inline constexpr std::int64_t kMinute = 60000;

inline platform::Date dateAt(std::int64_t milliseconds) { return platform::dateFromMillisecondsSince1970(milliseconds); }

// Values for one row of sessions, with defaults so that a test names only the columns it checks.
// Empty optionals are written as null, except endedAt, for which addSession works out a time.
struct SessionRow {
  std::string id{};
  std::int64_t startedAt = kDayOne;
  std::optional<std::int64_t> endedAt{};
  std::optional<std::string> appName{};
  std::optional<std::string> title{};
  std::optional<std::string> counterpart{};
};

// There is no end time here because addSegment derives it. The defaults describe the user's own
// speech from the microphone, so a test about another speaker must set role, and speakerID if the
// name matters.
struct SegmentRow {
  std::string id{};
  std::string sessionID{};
  std::int64_t startedAt = kDayOne;
  std::string text = "text";
  std::string role = "self";
  std::string source = "mic";
  std::optional<std::string> speakerID{};
  std::optional<std::string> appName{};
};

// segmentIDs is the text of a JSON array and is stored as given, so the default "[]" means no
// linked segments. An unset dueText is stored as an empty string, while an unset dueAt is stored
// as null.
struct ActionItemRow {
  std::string id{};
  std::string sessionID{};
  std::string text{};
  std::string status = "open";
  std::string owner = "me";
  std::string dueText{};
  std::optional<std::int64_t> dueAt{};
  std::string segmentIDs = "[]";
};

struct EventRow {
  std::string id{};
  std::string sessionID{};
  std::string text{};
  std::int64_t saidAt = kDayOne;
  std::string kind = "decision";
  std::optional<std::int64_t> targetStart{};
  std::optional<std::int64_t> targetEnd{};
  std::optional<std::string> supersedes{};
};

// Gives each test its own folder and store file. Rows go in through store_, while the tools read
// the same file through a separate reader, so a test adds its rows first and then calls tools().
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the path must be a writable string, and
    // folder_ may only be set from it after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvaro-retrieval-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    auto store = store::Store::open(folder_ / "nuvaro.sqlite");
    // A fatal failure here leaves SetUp early, and GoogleTest then skips the test body but still
    // runs TearDown.
    ASSERT_TRUE(store.has_value());
    store_ = *store;
  }

  void TearDown() override {
    // The fixture lets go of the store before its folder is deleted, so that the database file is
    // not removed while this handle still holds it.
    store_.reset();
    std::error_code ignored;
    // The overload taking an error code does not throw on a file system error, so a failed cleanup
    // does not fail a test that passed.
    std::filesystem::remove_all(folder_, ignored);
  }

  // The tools over a reader opened read-only on the file, with `now` at noon
  // of day one plus `days`, in Tokyo.
  RetrievalTools tools(std::int64_t characterBudget = 5000, std::int64_t itemLimit = 50,
                       core::RetrievalScope scope = core::RetrievalScope::all()) const {
    auto reader = store::StoreReader::open(folder_ / "nuvaro.sqlite");
    // ASSERT macros need a function returning void, and there is no value to return without a
    // reader, so the failure is recorded and the process stops.
    if (!reader) {
      ADD_FAILURE() << platform::describe(reader.error());
      std::abort();
    }
    auto tokyo = platform::Calendar::inTimeZone("Asia/Tokyo");
    if (!tokyo) std::abort();
    // The value is built anew on each call and belongs to the caller, who may change it. With
    // embed empty, a relevance search uses words alone until a test sets that field.
    return RetrievalTools{
        .reader = std::move(*reader),
        .scope = std::move(scope),
        .now = dateAt(kDayOne + 12 * 60 * kMinute),
        .calendar = *tokyo,
        .embed = std::nullopt,
        .characterBudget = characterBudget,
        .itemLimit = itemLimit,
        .attachmentsDirectory = std::nullopt,
    };
  }

  // Binds the values to the question marks in order and runs the statement as one store write. The
  // add methods below all go through it.
  template <class... Vs>
  void run(std::string_view sql, const Vs&... values) {
    auto written = store_->write([&](platform::Connection& connection) { return connection.run(sql, values...); });
    // The assertion returns from run only, not from the test that called it. The SQL is printed
    // with the error to show which insert failed.
    ASSERT_TRUE(written.has_value()) << platform::describe(written.error()) << "\n" << sql;
  }

  // A session without an end lasts one hour: one starting at kDayOne ends at kDayOne + 60 *
  // kMinute. The bundle id is filled in only together with an app name, so both are null or
  // neither is.
  void addSession(const SessionRow& row) {
    run("INSERT INTO sessions (id, started_at, ended_at, primary_app_bundle_id, primary_app_name, title, counterpart)"
        " VALUES (?, ?, ?, ?, ?, ?, ?)",
        row.id, row.startedAt, row.endedAt.value_or(row.startedAt + 60 * kMinute),
        row.appName ? std::optional<std::string>("app.bundle") : std::nullopt, row.appName, row.title,
        row.counterpart);
  }

  // Each segment lasts one second. As with sessions, the bundle id is present only when the row
  // has an app name.
  void addSegment(const SegmentRow& row) {
    run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, text,"
        " app_bundle_id, app_name, speaker_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.startedAt, row.startedAt + 1000, row.source, row.role, row.text,
        row.appName ? std::optional<std::string>("seg.bundle") : std::nullopt, row.appName, row.speakerID);
  }

  // `count` segments of one session a minute apart, ids "<prefix>1"...
  void addSegments(const std::string& sessionID, const std::string& prefix, int count, std::int64_t start,
                   const std::string& text = "line") {
    for (int index = 1; index <= count; ++index) {
      addSegment({.id = prefix + std::to_string(index), .sessionID = sessionID,
                  .startedAt = start + index * kMinute, .text = text + " " + std::to_string(index)});
    }
  }

  void addSpeakerName(const std::string& sessionID, const std::string& key, const std::string& name) {
    run("INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES (?, ?, ?, 1)",
        sessionID, key, name);
  }

  void addTopic(const std::string& sessionID, const std::string& topic) {
    run("INSERT INTO session_topics (session_id, topic) VALUES (?, ?)", sessionID, topic);
  }

  void addSummarySentence(const std::string& sessionID, const std::string& text, const std::string& segmentIDs) {
    run("INSERT INTO summary_sentences (session_id, text, segment_ids) VALUES (?, ?, ?)", sessionID, text, segmentIDs);
  }

  void addActionItem(const ActionItemRow& row) {
    run("INSERT INTO action_items (id, session_id, text, status, segment_ids, owner, due_text, due_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.text, row.status, row.segmentIDs, row.owner, row.dueText, row.dueAt);
  }

  void addEvent(const EventRow& row) {
    run("INSERT INTO events (id, session_id, kind, text, said_at, target_started_at, target_ended_at, supersedes)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.kind, row.text, row.saidAt, row.targetStart, row.targetEnd, row.supersedes);
  }

  void addEventEntity(const std::string& eventID, const std::string& kind, const std::string& name) {
    run("INSERT INTO event_entities (event_id, kind, name) VALUES (?, ?, ?)", eventID, kind, name);
  }

  void addEventSegment(const std::string& eventID, const std::string& segmentID) {
    run("INSERT INTO event_segments (event_id, segment_id) VALUES (?, ?)", eventID, segmentID);
  }

  // A stored embedding window whose vector is `values` as little-endian floats.
  void addWindow(const std::string& sessionID, std::int64_t firstSeq, std::int64_t lastSeq, const std::string& modelID,
                 const std::vector<float>& values) {
    // Four bytes per float, so {1.0f, 0.0f} is stored as 8 bytes. The copy keeps the byte order of
    // the machine, which is little-endian on the usual desktop processors.
    std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    run("INSERT INTO embeddings (session_id, first_seq, last_seq, model_id, vector) VALUES (?, ?, ?, ?, ?)", sessionID,
        firstSeq, lastSeq, modelID, bytes);
  }

  // The sequence number the store gave a segment.
  std::int64_t seqOf(const std::string& segmentID) {
    // Two layers come back: the expected fails on an SQL error, and the optional inside it is
    // empty when no row has this id.
    auto seq = store_->read([&](platform::Connection& connection) -> std::expected<std::optional<std::int64_t>, platform::SqlError> {
      auto statement = connection.prepare("SELECT seq FROM transcript_segments WHERE id = ?", segmentID);
      if (!statement) return std::unexpected(statement.error());
      return statement->fetchOne([](const platform::Statement& row) { return row.int64("seq"); });
    });
    // Both layers are checked before the double dereference below. The failure is not fatal, so
    // the caller goes on with 0.
    if (!seq || !*seq) {
      ADD_FAILURE() << "no seq for " << segmentID;
      return 0;
    }
    return **seq;
  }

  std::filesystem::path folder_;
  std::shared_ptr<store::Store> store_;
};

// The value of an expected result, failing the test on an error.
template <class T>
T pageOf(std::expected<T, ToolError> result) {
  // The check is not fatal because the function must return a T. On an error the test continues
  // with a default T, such as an empty page, so T needs a default constructor.
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  if (!result) return T{};
  return std::move(*result);
}

// The ids of a page of records that carry them.
template <class Record, class Field>
std::vector<std::string> idsOf(const std::vector<Record>& records, Field field) {
  // The field is a pointer to a member, such as &SegmentRecord::segmentID. The order of the
  // records is kept, so the result can be compared with an expected page order.
  std::vector<std::string> ids;
  for (const auto& record : records) ids.push_back(record.*field);
  return ids;
}

}  // namespace nuvaro::retrieval::testing
