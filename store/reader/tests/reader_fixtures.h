// A store file in a temporary folder, written through the store writer, with
// helpers that add session, segment and speaker rows for reader tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/reader/store_reader.h"
#include "platform/testing/temporary_folder.h"
#include "store/writer/store.h"

namespace nuvaro::store::testing {

// The columns addSession writes, with times in milliseconds since 1970. An empty optional is
// stored as NULL, so a row without endedAt is a session that has not ended.
struct SessionRow {
  std::string id = {};
  std::int64_t startedAt = 0;
  std::optional<std::int64_t> endedAt = std::nullopt;
  std::optional<std::string> bundleID = std::nullopt;
  std::optional<std::string> appName = std::nullopt;
  std::optional<std::string> title = std::nullopt;
  std::optional<std::string> summary = std::nullopt;
  std::optional<std::string> counterpart = std::nullopt;
  int enrichmentFailed = 0;
};

// The columns addSegment writes. Without a sessionID the segment belongs to no session, which
// tests use to see whether a query needs one. The defaults make a microphone segment spoken by the
// user.
struct SegmentRow {
  std::string id = {};
  std::optional<std::string> sessionID = std::nullopt;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
  std::string source = "mic";
  std::optional<std::string> role = "self";
  std::string text = "text";
  std::optional<std::string> bundleID = std::nullopt;
  std::optional<std::string> appName = std::nullopt;
  std::optional<std::string> windowTitle = std::nullopt;
  std::optional<std::string> speakerID = std::nullopt;
  std::optional<double> confidence = std::nullopt;
  std::optional<int> voiceIsUser = std::nullopt;
};

// The columns addSpeaker writes. Automatic and user-given names are separate columns, so a test
// can set either, both or neither.
struct SpeakerRow {
  std::string sessionID = {};
  std::string key = {};
  std::optional<std::string> autoName = std::nullopt;
  std::optional<std::string> autoSource = std::nullopt;
  std::optional<std::string> autoSegmentID = std::nullopt;
  std::optional<std::string> userName = std::nullopt;
  int isUserSet = 0;
  std::optional<std::string> mergedInto = std::nullopt;
  std::optional<std::string> voiceID = std::nullopt;
  std::optional<std::string> voiceState = std::nullopt;
};

// Milliseconds since 1970 as the reader returns them: a date.
inline platform::Date dateAt(std::int64_t milliseconds) { return platform::dateFromMillisecondsSince1970(milliseconds); }

class ReaderTest : public ::testing::Test {
 protected:
  // Opening the store creates the file and the tables that the helpers insert into. A fixture that
  // overrides this must call it before adding rows, since store_ is null until then.
  void SetUp() override {
    auto store = Store::open(databasePath());
    ASSERT_TRUE(store.has_value());
    store_ = *store;
  }

  std::filesystem::path databasePath() const { return folder_ / "nuvaro.sqlite"; }

  // A read-only reader opened on the file, as nuvaro-mcp opens one.
  StoreReader openReader() const {
    // The reader opens the file by its path and shares no connection with store_, so it sees only
    // what a write has committed. There is no reader to return on failure, hence the abort, which
    // ends the whole test process.
    auto reader = StoreReader::open(databasePath());
    if (!reader) {
      ADD_FAILURE() << platform::describe(reader.error());
      std::abort();
    }
    return std::move(*reader);
  }

  // Runs one statement with `values` bound in its own write transaction.
  template <class... Vs>
  void run(std::string_view sql, const Vs&... values) {
    // Placeholders are bound in argument order, and an empty optional becomes NULL. A failed
    // ASSERT_TRUE returns from run alone: the failure is recorded, but the calling test goes on.
    auto written = store_->write([&](platform::Connection& connection) { return connection.run(sql, values...); });
    ASSERT_TRUE(written.has_value()) << platform::describe(written.error()) << "\n" << sql;
  }

  // The nine values must stay in the order of the column list, because they are bound by position.
  void addSession(const SessionRow& row) {
    run("INSERT INTO sessions (id, started_at, ended_at, primary_app_bundle_id, primary_app_name, title, summary,"
        " counterpart, enrichment_failed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.startedAt, row.endedAt, row.bundleID, row.appName, row.title, row.summary, row.counterpart,
        row.enrichmentFailed);
  }

  // Thirteen columns bound by position. Segments added here can be found by text search without a
  // further indexing step.
  void addSegment(const SegmentRow& row) {
    run("INSERT INTO transcript_segments (id, session_id, started_at, ended_at, source, speaker_role, text,"
        " app_bundle_id, app_name, window_title, speaker_id, speaker_confidence, voice_is_user)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.id, row.sessionID, row.startedAt, row.endedAt, row.source, row.role, row.text, row.bundleID, row.appName,
        row.windowTitle, row.speakerID, row.confidence, row.voiceIsUser);
  }

  // Ten columns bound by position, as in the other helpers; a new column needs a name, a
  // placeholder and a value at the same place.
  void addSpeaker(const SpeakerRow& row) {
    run("INSERT INTO session_speakers (session_id, speaker_key, auto_name, auto_source, auto_segment_id, user_name,"
        " is_user_set, merged_into, remembered_voice_id, remembered_voice_state)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        row.sessionID, row.key, row.autoName, row.autoSource, row.autoSegmentID, row.userName, row.isUserSet,
        row.mergedInto, row.voiceID, row.voiceState);
  }

  void addTopic(std::string_view sessionID, std::string_view topic) {
    run("INSERT INTO session_topics (session_id, topic) VALUES (?, ?)", sessionID, topic);
  }

  platform::testing::TemporaryFolder folder_;
  // Declared after folder_, so the fixture lets go of the store before the folder that holds its
  // file.
  std::shared_ptr<Store> store_;
};

// The value of an expected result, failing the test (and giving a default) on an error.
template <class T>
T valueOf(std::expected<T, platform::SqlError> result) {
  // The message asks for error() only when there is one, since calling it on a result that holds a
  // value is undefined. The check is not fatal, so the caller goes on with T{}; a comparison with
  // an empty value may then pass, but the test has already failed.
  EXPECT_TRUE(result.has_value()) << (result ? "" : platform::describe(result.error()));
  return result ? std::move(*result) : T{};
}

}  // namespace nuvaro::store::testing
