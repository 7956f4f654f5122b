// The look at the connection graph's inputs after a commit: it reads again
// only the parts whose pages the commits since wrote, and finds what a
// full read finds after every kind of commit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "store/kept/commit_mark.h"
#include "store/kept/connection_inputs.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

// A small store with one session, segment and event. look() itself checks each result against a
// full read, so the tests need only state which parts were read.
class ConnectionInputsLookTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    addSession({.id = "S1", .startedAt = 1000, .title = "Kickoff"});
    addSegment({.id = "G1", .sessionID = "S1", .startedAt = 1000, .endedAt = 1001});
    run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E1', 'S1', 'deadline', 'Friday', 1000)");
  }

  // A look from `last` on `reader`, at the place its snapshot stands when
  // `placed`; it must equal a full read in the same snapshot.
  ConnectionInputsLook look(StoreReader& reader, const ConnectionInputsLook* last, bool placed = true) {
    // Read before the transaction begins and handed to pinnedCommitState inside it; when that
    // gives no state, the look goes on without a place.
    const auto before = commitState(reader);
    auto looked = reader.read([&](platform::Connection& connection)
                                  -> std::expected<ConnectionInputsLook, platform::SqlError> {
      const auto state = pinnedCommitState(connection, before);
      std::optional<LogPlace> place;
      if (placed && state) place = LogPlace{databasePath(), state->position};
      auto found = lookAtConnectionInputs(connection, std::nullopt, last, place);
      if (!found) return found;
      auto full = readConnectionInputs(connection);
      if (!full) return std::unexpected(full.error());
      EXPECT_EQ(found->inputs, *full);
      return found;
    });
    EXPECT_TRUE(looked.has_value());
    // A failed read is recorded above and gives an empty look, so the test runs on instead of
    // stopping here.
    return looked.value_or(ConnectionInputsLook{});
  }
};

// The cases run in order on one database, each look starting from the one before, so that it
// covers one case's commit. Their order matters: the speaker's rename needs the row named earlier,
// and the deletion needs E2.
TEST_F(ConnectionInputsLookTest, ACommitIsReadOnlyInTheTablesItWrote) {
  StoreReader reader = openReader();
  ConnectionInputsLook last = look(reader, nullptr);
  EXPECT_TRUE(last.readOthers);
  // pagesUnwritten gives false for an empty list, so without pages here a later look could not be
  // told that nothing was written.
  EXPECT_FALSE(last.otherPages.empty());
  EXPECT_FALSE(last.speakerPages.empty());
  struct Case {
    const char* name;
    std::string sql;
    bool readsOthers;
    bool readsSpeakers;
  };
  // Changes to events must read the others again, and changes to session_speakers the speakers;
  // segments, sessions and settings must cause neither.
  const std::vector<Case> cases = {
      {"a segment appended", "", false, false},
      {"an event added", "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E2', 'S1', 'k', 't', 2)",
       true, false},
      {"a speaker named",
       "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('S1', 'remote-1', 'Aki', "
       "1)",
       false, true},
      {"a session renamed", "UPDATE sessions SET title = 'Review' WHERE id = 'S1'", false, false},
      {"a setting written", "INSERT INTO settings (key, value) VALUES ('look-test', '1')", false, false},
      {"an event superseded",
       "INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES ('E3', 'S1', 'k', 't', 3, 'E1')",
       true, false},
      {"a speaker renamed", "UPDATE session_speakers SET user_name = 'Aya' WHERE speaker_key = 'remote-1'", false,
       true},
      {"an event deleted", "DELETE FROM events WHERE id = 'E2'", true, false},
  };
  // SetUp took G1, so the first segment appended is G2, from 1002 to 1003.
  int segment = 2;
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    if (each.sql.empty()) {
      addSegment({.id = "G" + std::to_string(segment), .sessionID = "S1", .startedAt = 1000 + segment,
                  .endedAt = 1001 + segment});
      ++segment;
    } else {
      run(each.sql);
    }
    ConnectionInputsLook now = look(reader, &last);
    EXPECT_EQ(now.readOthers, each.readsOthers);
    EXPECT_EQ(now.readSpeakers, each.readsSpeakers);
    // Shows that the commit did change the inputs, so the reading expected above was needed.
    if (each.readsOthers) {
      EXPECT_NE(now.inputs.others, last.inputs.others);
    }
    if (each.readsSpeakers) {
      EXPECT_NE(now.inputs.speakers, last.inputs.speakers);
    }
    // Last, because the comparisons above still need the look before.
    last = std::move(now);
  }
}

// Three cases: this look has no place, the last look had none, or the log was restarted between
// the two.
TEST_F(ConnectionInputsLookTest, WhereTheLogCannotTellEverythingIsRead) {
  StoreReader reader = openReader();
  const ConnectionInputsLook first = look(reader, nullptr);
  // No place of this look: nothing is taken from the last.
  addSegment({.id = "G2", .sessionID = "S1", .startedAt = 1002, .endedAt = 1003});
  const ConnectionInputsLook unplaced = look(reader, &first, false);
  EXPECT_TRUE(unplaced.readOthers);
  EXPECT_TRUE(unplaced.readSpeakers);
  // Without a position kept, the next look has no point in the log to start from.
  EXPECT_FALSE(unplaced.position.has_value());
  // Nor from a last look without a place.
  addSegment({.id = "G3", .sessionID = "S1", .startedAt = 1004, .endedAt = 1005});
  const ConnectionInputsLook afterUnplaced = look(reader, &unplaced);
  EXPECT_TRUE(afterUnplaced.readOthers);
  // A log restarted by a checkpoint since the last look.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath().c_str(), &db), SQLITE_OK);
  // TRUNCATE cuts the log to nothing, so the insert below begins a new generation with other
  // salts; pagesWritten gives none for two positions whose salts differ.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E9', 'S1', 'k', 't', 9)");
  const ConnectionInputsLook restarted = look(reader, &afterUnplaced);
  EXPECT_TRUE(restarted.readOthers);
  // The insert wrote no speaker, yet the speakers are read too: with no answer from the log, no
  // part may be taken as unchanged.
  EXPECT_TRUE(restarted.readSpeakers);
}

}  // namespace
}  // namespace nuvaro::store
