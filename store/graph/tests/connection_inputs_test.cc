// The look at the connection graph's inputs after a commit: it reads again
// only the parts whose pages the commits since wrote, and finds what a
// full read finds after every kind of commit.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/graph/connection_inputs.h"
#include "store/kept/commit_mark.h"
#include "store/kept/snapshot_readers.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

// Starts each test from one session, one segment and one event, then compares looks taken after
// single commits. A look names in its flags which parts it read again, and the tests check those
// flags beside the values found.
class ConnectionInputsLookTest : public testing::ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    addSession({.id = "S1", .startedAt = 1000, .title = "Kickoff"});
    addSegment({.id = "G1", .sessionID = "S1", .startedAt = 1000, .endedAt = 1001});
    run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E1', 'S1', 'deadline', 'Friday', 1000)");
  }

  // Commits `sql`, or a segment appended to S1 when it is empty.
  void commit(const std::string& sql) {
    // The empty text stands for the commonest commit, so a case can ask for it without SQL. The
    // first one adds G2 from 1002 to 1003, the next G3, each with an id and time of its own.
    if (!sql.empty()) return run(sql);
    addSegment({.id = "G" + std::to_string(nextSegment_), .sessionID = "S1", .startedAt = 1000 + nextSegment_,
                .endedAt = 1001 + nextSegment_});
    ++nextSegment_;
  }

  // A look from `last` on `reader`, at the place its snapshot stands when
  // `placed`; it must equal a full read in the same snapshot.
  ConnectionInputsLook look(StoreReader& reader, const ConnectionInputsLook* last, bool placed = true) {
    // The state is taken before the read begins and then matched to the snapshot inside it. If it
    // can't be pinned there, the look gets no place, just as when placed is false.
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
      // Runs in every look, so each case below also proves that what was carried over from the
      // last look is still right, whatever its flags say.
      EXPECT_EQ(found->inputs, *full);
      return found;
    });
    EXPECT_TRUE(looked.has_value());
    // After a failure the test goes on with an empty look instead of stopping on a missing value.
    return looked.value_or(ConnectionInputsLook{});
  }

 private:
  // Starts at 2 because SetUp already stored G1.
  int nextSegment_ = 2;
};

// With no last look to build on, the first one reads everything and notes the pages of each part.
// Later looks hold the pages written since against those, and read a part again only where they
// meet.
TEST_F(ConnectionInputsLookTest, ACommitIsReadOnlyInTheTablesItWrote) {
  StoreReader reader = openReader();
  ConnectionInputsLook last = look(reader, nullptr);
  EXPECT_TRUE(last.readOthers);
  EXPECT_FALSE(last.otherPages.empty());
  EXPECT_FALSE(last.speakerPages.empty());
  // The flags expected after the commit. readsEvents has a default, so a row that doesn't touch
  // events can leave it out.
  struct Case {
    const char* name;
    std::string sql;
    bool readsOthers;
    bool readsSpeakers;
    bool readsEvents = false;
  };
  // The cases run in order on one store and lean on each other: the speaker renamed is the one
  // named earlier, and the event deleted at the end is the E2 added near the start. Moving or
  // removing one changes what the later ones do.
  const std::vector<Case> cases = {
      {"a segment appended", "", false, false, false},
      {"an event added", "INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E2', 'S1', 'k', 't', 2)",
       false, false, true},
      {"a speaker named",
       "INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('S1', 'remote-1', 'Aki', "
       "1)",
       false, true},
      {"a session renamed", "UPDATE sessions SET title = 'Review' WHERE id = 'S1'", false, false},
      {"a setting written", "INSERT INTO settings (key, value) VALUES ('look-test', '1')", false, false},
      {"an event superseded",
       "INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES ('E3', 'S1', 'k', 't', 3, 'E1')",
       false, false, true},
      {"a speaker renamed", "UPDATE session_speakers SET user_name = 'Aya' WHERE speaker_key = 'remote-1'", false,
       true},
      {"an event deleted", "DELETE FROM events WHERE id = 'E2'", false, false, true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    commit(each.sql);
    ConnectionInputsLook now = look(reader, &last);
    EXPECT_EQ(now.readOthers, each.readsOthers);
    EXPECT_EQ(now.readSpeakers, each.readsSpeakers);
    EXPECT_EQ(now.readEvents, each.readsEvents);
    // Only the commit that stores an event with a supersedes value makes that part be read. Adding
    // or deleting a plain event leaves it alone, though the events themselves are read.
    EXPECT_EQ(now.readSupersedes, std::string_view(each.name) == "an event superseded");
    if (each.readsEvents) {
      // A part read again must also come out different, since each of these commits changes it.
      // This shows that the sum covers the changed columns.
      EXPECT_NE(now.inputs.events, last.inputs.events);
    }
    if (each.readsOthers) {
      EXPECT_NE(now.inputs.others, last.inputs.others);
    }
    if (each.readsSpeakers) {
      EXPECT_NE(now.inputs.speakers, last.inputs.speakers);
    }
    // Each look becomes the base of the next, so only one commit lies between two looks. It is
    // moved last because the comparisons above need both.
    last = std::move(now);
  }
}

// Enough session rows for a tree of many leaves: a commit that writes a few
// rows is read again in those rows' leaves alone, and every other kind of
// change of the table reads it whole; either way the look finds what a
// full read finds.
TEST_F(ConnectionInputsLookTest, SessionRowsAreReadAgainOnlyOnTheLeavesACommitWrote) {
  // Makes the rows wide: 399 sessions of 300 characters are 119,700 bytes in summaries alone,
  // which spreads the table over many pages.
  const std::string summary(300, 's');
  for (int index = 2; index <= 400; ++index) {
    addSession({.id = "S" + std::to_string(index), .startedAt = 1000 + index, .endedAt = 1001 + index,
                .appName = "Zoom", .title = "Meeting " + std::to_string(index), .summary = summary});
  }
  StoreReader reader = openReader();
  ConnectionInputsLook last = look(reader, nullptr);
  EXPECT_TRUE(last.readSessions);
  // The leaves are what a later look needs to read single pages again; without them it could only
  // read the whole table.
  ASSERT_NE(last.sessionLeaves, nullptr);
  struct Case {
    const char* name;
    std::string sql;
    // An empty value leaves the flag unchecked, for commits where the shape of the tree decides.
    // Such a look must still equal the full read.
    std::optional<bool> readsAllSessions;  // none: as the tree's writes fall
  };
  const std::string longSummary(5000, 'L');
  // The order matters. S300's summary first grows past a page, and while that overflow lasts even
  // a new title on S301 makes every row be read. The commit that shortens it is also read whole,
  // and only the one after goes back to single leaves. The recursive insert adds S500 to S700, 201
  // rows, clear of the ids used before.
  const std::vector<Case> cases = {
      {"a setting written", "INSERT INTO settings (key, value) VALUES ('look-test', '1')", false},
      {"a session widened", "UPDATE sessions SET ended_at = 9000, primary_app_name = 'Teams' WHERE id = 'S200'", false},
      {"two sessions renamed", "UPDATE sessions SET title = 'Review' WHERE id IN ('S3', 'S390')", false},
      {"a session's counterpart set", "UPDATE sessions SET counterpart = 'Globex' WHERE id = 'S150'", false},
      {"a session's start moved", "UPDATE sessions SET started_at = 5 WHERE id = 'S151'", false},
      {"a session given an id of another's", "UPDATE sessions SET id = 'S151b' WHERE id = 'S151'", false},
      {"a session deleted", "DELETE FROM sessions WHERE id = 'S152'", std::nullopt},
      {"a session added", "INSERT INTO sessions (id, started_at) VALUES ('S401', 99999)", std::nullopt},
      {"a session moved to another row id", "UPDATE sessions SET rowid = 100000 WHERE id = 'S10'", std::nullopt},
      {"a summary past a page", "UPDATE sessions SET summary = '" + longSummary + "' WHERE id = 'S300'", true},
      {"a title after it (an overflow page kept)", "UPDATE sessions SET title = 'After' WHERE id = 'S301'", true},
      {"the summary back within its page", "UPDATE sessions SET summary = 'short' WHERE id = 'S300'", true},
      {"a title after that", "UPDATE sessions SET title = 'Again' WHERE id = 'S302'", false},
      {"many sessions added (leaves split)",
       "WITH RECURSIVE n(i) AS (SELECT 500 UNION ALL SELECT i + 1 FROM n WHERE i < 700) INSERT INTO sessions (id, "
       "started_at, summary) SELECT 'S' || i, i, '" + summary + "' FROM n",
       true},
      {"many sessions deleted", "DELETE FROM sessions WHERE rowid % 3 = 0", std::nullopt},
      // The writes above may have restarted the log (a checkpoint): the
      // look after that reads every row.
      {"a segment", "", std::nullopt},
      {"another segment", "", false},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    commit(each.sql);
    ConnectionInputsLook now = look(reader, &last);
    // Tests whether a flag is expected at all, not its value: an expected false is checked too.
    if (each.readsAllSessions) {
      EXPECT_EQ(now.readSessions, *each.readsAllSessions);
    }
    last = std::move(now);
  }
}

// The session rows' ids up to a row id are read again only when a commit
// wrote the sessions' id index, and are then what a read finds.
TEST_F(ConnectionInputsLookTest, SessionIDsAreReadAgainOnlyWhenTheirIndexWasWritten) {
  StoreReader reader = openReader();
  // Like look above, but for the session rows. The first call has no limit, and each later one
  // stops at the last row id the look before it found. The full read takes the same limit, or the
  // two would not be comparable.
  const auto lookAt = [&](const SessionRowsLook* last) {
    const auto before = commitState(reader);
    auto looked = reader.read([&](platform::Connection& connection)
                                  -> std::expected<SessionRowsLook, platform::SqlError> {
      const auto state = pinnedCommitState(connection, before);
      std::optional<LogPlace> place;
      if (state) place = LogPlace{databasePath(), state->position};
      const auto upTo = last ? std::optional(last->rows.lastRowID) : std::nullopt;
      auto found = lookAtSessionRows(connection, upTo, last, place);
      if (!found) return found;
      auto full = readSessionRows(connection, upTo);
      if (!full) return std::unexpected(full.error());
      EXPECT_EQ(found->rows, *full);
      return found;
    });
    EXPECT_TRUE(looked.has_value());
    return looked.value_or(SessionRowsLook{});
  };
  SessionRowsLook last = lookAt(nullptr);
  EXPECT_TRUE(last.read);
  struct Case {
    const char* name;
    std::string sql;
    bool reads;
  };
  // The first two commits change columns outside the id index, so the rows are taken from the last
  // look. Adding a session, changing an id and deleting a session each write the index. S2 is
  // added, renamed to S2b and deleted in turn, so these three must keep their order.
  const std::vector<Case> cases = {
      {"a session widened", "UPDATE sessions SET ended_at = 9000, primary_app_name = 'Teams' WHERE id = 'S1'", false},
      {"a session renamed", "UPDATE sessions SET title = 'Review' WHERE id = 'S1'", false},
      {"a session added", "INSERT INTO sessions (id, started_at) VALUES ('S2', 2000)", true},
      {"a session given another id", "UPDATE sessions SET id = 'S2b' WHERE id = 'S2'", true},
      {"a session deleted", "DELETE FROM sessions WHERE id = 'S2b'", true},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    run(each.sql);
    SessionRowsLook now = lookAt(&last);
    EXPECT_EQ(now.read, each.reads);
    last = std::move(now);
  }
}

TEST_F(ConnectionInputsLookTest, WhereTheLogCannotTellEverythingIsRead) {
  StoreReader reader = openReader();
  const ConnectionInputsLook first = look(reader, nullptr);
  // No place of this look: nothing is taken from the last.
  commit("");
  // The last look is a good one here; what is missing is the place of this look. It reads
  // everything and keeps neither leaves nor a position, so it can't serve as a base either.
  const ConnectionInputsLook unplaced = look(reader, &first, false);
  EXPECT_TRUE(unplaced.readOthers);
  EXPECT_TRUE(unplaced.readSpeakers);
  EXPECT_TRUE(unplaced.readSessions);
  EXPECT_EQ(unplaced.sessionLeaves, nullptr);
  EXPECT_FALSE(unplaced.position.has_value());
  // Nor from a last look without a place.
  commit("");
  // Now the look has a place and its base has none, which must lead to a full read as well.
  const ConnectionInputsLook afterUnplaced = look(reader, &unplaced);
  EXPECT_TRUE(afterUnplaced.readOthers);
  // A log restarted by a checkpoint since the last look.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(databasePath().c_str(), &db), SQLITE_OK);
  // TRUNCATE copies the log into the database and cuts it to nothing, so the insert below is
  // written from the start of the log again. The position kept by the last look then says nothing
  // about which pages were written since.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E9', 'S1', 'k', 't', 9)");
  // Its base was taken with a place, so here the restarted log is the reason for reading
  // everything.
  const ConnectionInputsLook restarted = look(reader, &afterUnplaced);
  EXPECT_TRUE(restarted.readOthers);
  EXPECT_TRUE(restarted.readSpeakers);
  EXPECT_TRUE(restarted.readSessions);
}

// A build's first look, read at once on several connections with each
// session's sums, finds what the look on one connection finds, and the sums
// add up to its totals, each session's as read for that session alone.
TEST_F(ConnectionInputsLookTest, ALookForABuildReadAtOnceEqualsOneReadInTurnWithEachSessionsSums) {
  addSession({.id = "S2", .startedAt = 2000, .title = "Review"});
  run("INSERT INTO session_speakers (session_id, speaker_key, user_name, is_user_set) VALUES ('S1', 'remote-1', 'Aki', "
      "1), ('S2', 'remote-1', 'Aya', 1), ('S2', 'remote-2', NULL, 0)");
  run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E2', 'S2', 'k', 't', 2), ('E3', 'S1', 'k', "
      "'t', 3)");
  run("INSERT INTO notes (id, title, kind, created_at, updated_at) VALUES ('11111111-1111-4111-8111-111111111111', "
      "'N', 'note', 1, 1)");
  run("INSERT INTO note_links (note_id, session_id) VALUES ('11111111-1111-4111-8111-111111111111', 'S2')");
  constexpr std::size_t kBeside = 3;
  auto beside = SnapshotReaders::open(databasePath(), kBeside, 256);
  ASSERT_TRUE(beside.has_value());
  StoreReader reader = openReader();
  const auto before = commitState(reader);
  ASSERT_TRUE(before.has_value());
  auto checked = reader.read([&](platform::Connection& caller) -> std::expected<void, platform::SqlError> {
    // The readers must stand at the caller's state before they are used. If they stood at another
    // commit, the shares read on them would not add up to one store.
    auto begun = beside->beginAt(*before);
    EXPECT_TRUE(begun.value_or(false));
    // The caller's own connection takes part too, so the look is spread over it and the readers
    // beside it.
    std::vector<platform::Connection*> all{&caller};
    for (platform::Connection* connection : beside->readers()) all.push_back(connection);
    const auto state = pinnedCommitState(caller, before);
    const std::optional<LogPlace> place =
        state ? std::optional(LogPlace{databasePath(), state->position}) : std::nullopt;
    auto built = lookForBuild(all, std::nullopt, nullptr, place);
    if (!built) return std::unexpected(built.error());
    // The reference is read on the caller alone, in the same snapshot and with the same place, so
    // the pages noted can be compared as well as the values.
    auto alone = lookAtConnectionInputs(caller, std::nullopt, nullptr, place);
    if (!alone) return std::unexpected(alone.error());
    EXPECT_EQ(built->look.inputs, alone->inputs);
    EXPECT_EQ(built->look.speakerPages, alone->speakerPages);
    EXPECT_EQ(built->look.otherPages, alone->otherPages);
    const std::pair<SessionPart, const std::unordered_map<std::string, std::uint64_t>*> parts[] = {
        {SessionPart::speakers, &built->sums.speakers},
        {SessionPart::events, &built->sums.events},
        {SessionPart::noteLinks, &built->sums.noteLinks}};
    // Stands in the same order as the parts above; the loop pairs the two by index.
    const std::uint64_t totals[] = {alone->inputs.speakers, alone->inputs.events, alone->inputs.noteLinks};
    for (std::size_t index = 0; index < std::size(parts); ++index) {
      const auto& [part, sums] = parts[index];
      SCOPED_TRACE(static_cast<int>(part));
      // Without this an empty map would pass the loop below with nothing checked.
      EXPECT_FALSE(sums->empty());
      std::uint64_t total = 0;
      for (const auto& [session, sum] : *sums) {
        // Unsigned addition wraps around at 64 bits, so the total doesn't depend on the order in
        // which the map gives the sessions, even when it overflows.
        total += sum;
        auto own = readSessionSums(caller, part, session);
        if (!own) return std::unexpected(own.error());
        // The read for one session must return that session and no other, with the sum the build
        // found for it.
        EXPECT_EQ(*own, (std::unordered_map<std::string, std::uint64_t>{{session, sum}}));
      }
      EXPECT_EQ(total, totals[index]);
    }
    beside->end();
    return {};
  });
  EXPECT_TRUE(checked.has_value());
}

}  // namespace
}  // namespace nuvaro::store
