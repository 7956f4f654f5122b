// The kept graph against fresh reads: what was built is used again
// while nothing was committed or a commit only appended segments that leave
// it as it was, and every other commit (a segment alone included) or another
// file read gives what a fresh read gives.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <tuple>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "core/connections/connected_things.h"
#include "store/graph/kept_graph.h"
#include "store/schema/single_values.h"
#include "store/writer/session_edits.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::valueOf;

class KeptGraphTest : public testing::ReaderTest {
 protected:
  void addAcme() {
    addSession({.id = "S1", .startedAt = 1000, .title = "Kickoff", .counterpart = "Acme"});
    addSegment({.id = "g1", .sessionID = "S1", .startedAt = 1500, .role = "remote", .speakerID = "remote-2"});
    addSpeaker({.sessionID = "S1", .key = "remote-2", .autoName = "Tanaka"});
  }
  core::ConnectionGraph freshGraph() { return valueOf(connectionGraph(openReader())); }
  core::ConnectionTimeline freshTimeline() { return valueOf(connectionTimeline(openReader(), "company:acme")); }

  // The kept reads' source: one reader kept by the test, as a server keeps one.
  KeptReadSource source(std::optional<std::uint64_t> mark = std::nullopt) {
    if (!reader_) reader_ = openReader();
    return {*reader_, *databaseFileKey(databasePath()), mark};
  }
  std::optional<StoreReader> reader_;
};

TEST_F(KeptGraphTest, AGraphIsKeptUntilACommitAndThenEqualsAFreshOne) {
  addAcme();
  KeptGraph kept;
  const auto first = valueOf(kept.graph(source()));
  EXPECT_EQ(*first, freshGraph());
  EXPECT_EQ(valueOf(kept.graph(source())), first);  // nothing committed: the same graph
  EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());
  EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());  // its graph part kept

  // A segment alone moves the speaker's first line to an earlier one.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  const auto second = valueOf(kept.graph(source()));
  EXPECT_NE(second, first);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, freshGraph());
  EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());

  run("UPDATE session_speakers SET auto_name = 'Suzuki' WHERE session_id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph(source())), freshGraph());
  run("DELETE FROM sessions WHERE id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph(source())), freshGraph());
  EXPECT_TRUE(valueOf(kept.timeline(source(), "company:acme"))->items.empty());
}

// While the host records, a commit appends segments: those that cannot be
// a named speaker's first line keep the graph (and the timeline kept with
// it); a commit that changes anything the graph is read from builds it again.
TEST_F(KeptGraphTest, AppendedSegmentsKeepTheGraphUnlessTheyChangeIt) {
  struct Case {
    const char* what;
    std::function<void()> write;
    bool kept;
  };
  auto segment = [](std::string id, std::int64_t at, std::optional<std::string> role, std::optional<std::string> key,
                    std::string session = "S1") {
    return testing::SegmentRow{.id = std::move(id), .sessionID = std::move(session), .startedAt = at, .endedAt = at + 100,
                      .role = std::move(role), .speakerID = std::move(key)};
  };
  const std::vector<Case> cases = {
      {"a later line of the named speaker", [&] { addSegment(segment("n", 1600, "remote", "remote-2")); }, true},
      {"the user's line, earlier", [&] { addSegment(segment("n", 1100, "self", std::nullopt)); }, true},
      {"an earlier line of a speaker without a row",
       [&] { addSegment(segment("n", 1100, "remote", "remote-7")); }, true},
      {"a line in a session without speakers",
       [&] { addSegment(segment("n", 2100, "remote", "remote-2", "S2")); }, true},
      {"two later lines and the session's end",
       [&] {
         addSegment(segment("n", 1700, "remote", "remote-2"));
         addSegment(segment("m", 1800, "remote", "remote-2"));
         run("UPDATE sessions SET ended_at = 9000 WHERE id = 'S1'");
       },
       true},
      {"an earlier line of the named speaker",
       [&] { addSegment(segment("n", 1200, "remote", "remote-2")); }, false},
      {"a line at the same time as the first",
       [&] { addSegment(segment("n", 1500, "remote", "remote-2")); }, false},
      {"the first line of a named speaker who had none",
       [&] { addSegment(segment("n", 1700, "remote", "remote-3")); }, false},
      {"a line of a speaker merged into the named one, earlier",
       [&] { addSegment(segment("n", 1300, "remote", "remote-4")); }, false},
      {"a segment removed and another appended",
       [&] {
         run("DELETE FROM transcript_segments WHERE id = 'g0'");
         addSegment(segment("n", 1600, "remote", "remote-2"));
       },
       false},
      {"the last segment replaced at its place",
       [&] {
         run("DELETE FROM transcript_segments WHERE id = 'g2'");
         addSegment(segment("n", 1600, "remote", "remote-2"));
       },
       false},
      {"a session's title", [&] { run("UPDATE sessions SET title = 'Review' WHERE id = 'S1'"); }, false},
      {"a speaker renamed", [&] { run("UPDATE session_speakers SET auto_name = 'Sato' WHERE speaker_key = 'remote-2'"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM sessions");
    run("DELETE FROM transcript_segments");
    addAcme();
    addSegment(segment("g0", 1000, "self", std::nullopt));
    addSpeaker({.sessionID = "S1", .key = "remote-3", .userName = "Ito", .isUserSet = 1});
    addSpeaker({.sessionID = "S1", .key = "remote-4", .autoName = "Old", .mergedInto = "remote-2"});
    addSession({.id = "S2", .startedAt = 2000, .title = "Standup"});
    addSegment(segment("g2", 2050, "remote", "remote-9", "S2"));
    reader_.reset();
    KeptGraph kept;
    const auto before = valueOf(kept.graph(source()));
    ASSERT_EQ(*before, freshGraph());
    EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());
    c.write();
    const auto after = valueOf(kept.graph(source()));
    EXPECT_EQ(after == before, c.kept);
    EXPECT_EQ(*after, freshGraph());
    EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());
  }
}

// A recording's commits grow the kept graph to what a build makes: a new
// session with its speakers and segments (names the notes may hold
// searched for in them), a speaker's first line, a speaker renamed, merged
// or given an earlier line, a session widened or renamed by its
// application. Every other change builds it.
TEST_F(KeptGraphTest, ARecordingsCommitsGrowTheGraphAndOtherWritesBuildIt) {
  struct Case {
    const char* what;
    std::function<void()> write;
    bool grows;
  };
  auto segment = [](std::string id, std::string session, std::int64_t at, std::optional<std::string> key) {
    return testing::SegmentRow{.id = std::move(id), .sessionID = std::move(session), .startedAt = at,
                               .endedAt = at + 100, .role = "remote", .speakerID = std::move(key)};
  };
  auto meeting = [&](std::string id, std::int64_t at, std::optional<std::string> counterpart,
                     std::vector<std::pair<std::string, std::string>> speakers) {
    addSession({.id = id, .startedAt = at, .appName = "zoom.us", .counterpart = std::move(counterpart)});
    std::int64_t line = at;
    for (const auto& [key, name] : speakers) {
      addSegment(segment(id + key + "-a", id, line += 100, key));
      addSegment(segment(id + key + "-b", id, line += 100, key));
      addSpeaker({.sessionID = id, .key = key, .autoName = name});
    }
  };
  const std::vector<Case> cases = {
      {"a new session with a known and a new speaker",
       [&] { meeting("S3", 3000, std::nullopt, {{"remote-1", "Sato"}, {"remote-2", "Kimura"}}); }, true},
      {"new sessions of the counterpart, spelt otherwise, with its known speaker",
       [&] {
         meeting("S3", 3000, " ACME ", {{"remote-1", "Tanaka"}});
         meeting("S4", 4000, "ACME", {});
       },
       true},
      {"a session and its first segment, then its speaker named",
       [&] {
         addSession({.id = "S3", .startedAt = 3000, .appName = "zoom.us"});
         addSegment(segment("n", "S3", 3100, "remote-1"));
         addSpeaker({.sessionID = "S3", .key = "remote-1", .userName = "Sato", .isUserSet = 1});
       },
       true},
      {"the first line of a named speaker who had none",
       [&] { addSegment(segment("n", "S2", 2300, "remote-4")); }, true},
      {"a speaker named after its lines", [&] { addSpeaker({.sessionID = "S2", .key = "remote-8", .autoName = "Mori"}); },
       true},
      {"a session widened and its application renamed",
       [&] { run("UPDATE sessions SET ended_at = 9000, primary_app_name = 'Zoom' WHERE id = 'S2'"); }, true},
      {"a speaker renamed", [&] { run("UPDATE session_speakers SET auto_name = 'Ito' WHERE speaker_key = 'remote-9'"); },
       true},
      {"a later speaker merged into the named one",
       [&] { addSpeaker({.sessionID = "S2", .key = "remote-8", .mergedInto = "remote-9"}); }, true},
      {"the named speaker merged into another",
       [&] { run("UPDATE session_speakers SET merged_into = 'remote-8' WHERE speaker_key = 'remote-9'"); }, true},
      {"two sessions merged",
       [&] {
         run("UPDATE transcript_segments SET session_id = 'S1' WHERE session_id = 'S2'");
         run("DELETE FROM sessions WHERE id = 'S2'");
       },
       true},
      {"a session deleted", [&] { run("DELETE FROM sessions WHERE id = 'S2'"); }, false},
      {"an event added",
       [&] {
         run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E2', 'S2', 'decision', 'Go', 2100)");
         run("INSERT INTO event_entities (event_id, kind, name) VALUES ('E2', 'person', 'Sato')");
       },
       false},
      {"a new session of a company the notes may name", [&] { meeting("S3", 3000, "Globex", {}); }, true},
      {"a new session of a company of two characters that a note names",
       [&] { meeting("S3", 3000, "見積", {{"remote-1", "Sato"}}); }, true},
      {"a new session's speaker who is new at the counterpart",
       [&] { meeting("S3", 3000, "Acme", {{"remote-1", "Suzuki"}}); }, true},
      {"an earlier line of a named speaker", [&] { addSegment(segment("n", "S2", 2010, "remote-9")); }, true},
      {"a session's start moved", [&] { run("UPDATE sessions SET started_at = 1900 WHERE id = 'S2'"); }, true},
      {"an event's supersedes link set by its writer, which the timelines read",
       [&] { run("UPDATE events SET supersedes = 'E1' WHERE id = 'E1'"); }, true},
      {"a counterpart given to a session", [&] { run("UPDATE sessions SET counterpart = 'Acme' WHERE id = 'S2'"); },
       true},
      {"a counterpart taken from a session with an event",
       [&] { run("UPDATE sessions SET counterpart = NULL WHERE id = 'S1'"); }, false},
      {"a note linked to a session", [&] {
         run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, 'S2', NULL)",
             "00000000-0000-4000-8000-00000000000A");
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM sessions");
    run("DELETE FROM transcript_segments");
    run("DELETE FROM events");
    run("DELETE FROM notes");
    addAcme();
    run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E1', 'S1', 'decision', 'Ship', 1600)");
    run("INSERT INTO event_entities (event_id, kind, name) VALUES ('E1', 'person', 'Tanaka')");
    addSession({.id = "S2", .startedAt = 2000, .appName = "Teams"});
    addSegment(segment("g2", "S2", 2050, "remote-9"));
    addSegment(segment("g3", "S2", 2060, "remote-8"));
    addSpeaker({.sessionID = "S2", .key = "remote-9", .autoName = "Sato"});
    addSpeaker({.sessionID = "S2", .key = "remote-4", .userName = "Kato", .isUserSet = 1});
    run("INSERT INTO notes (id, title, created_at, updated_at, kind) VALUES (?, 'Memo', 0, 500, 'note')",
        "00000000-0000-4000-8000-00000000000A");
    run("INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES (?, ?, 0, 'Acmeの見積')",
        "00000000-0000-4000-8000-0000000000C1", "00000000-0000-4000-8000-00000000000A");
    reader_.reset();
    KeptGraph kept;
    ASSERT_EQ(*valueOf(kept.graph(source())), freshGraph());
    EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());
    c.write();
    EXPECT_EQ(*valueOf(kept.graph(source())), freshGraph());
    EXPECT_EQ(kept.graphBuilds(), c.grows ? 1u : 2u);
    EXPECT_EQ(*valueOf(kept.timeline(source(), "company:acme")), freshTimeline());
  }
}

// Random writes that change the spoken lines of earlier sessions (a speaker
// renamed, merged into another or shown as itself again, an earlier line)
// and sessions' names: after each, the kept graph equals a fresh one and
// was not built again. The people recur at one company in more sessions
// than an edge shows, are named by events and in notes, and names come and
// go, so that a person's memberOf pieces, named edges and nodes are taken
// out and put in.
class KeptGraphOfPeopleTest : public KeptGraphTest {
 protected:
  // Eight sessions, the first six at one company spelt two ways, with three
  // speakers each; events naming people (one event per person and session),
  // and notes naming people at their companies, some not yet read anywhere.
  // Each speaker key draws its names from a pool of its own, so that no
  // two lines of a session name one person.
  void SetUp() override {
    KeptGraphTest::SetUp();
    for (int number = 1; number <= 8; ++number) {
      const std::string id = "S" + std::to_string(number);
      std::optional<std::string> counterpart;
      if (number <= 6) counterpart = number % 2 == 0 ? "Acme" : " ACME";
      if (number == 7) counterpart = "Globex";
      addSession({.id = id, .startedAt = 10000 * number, .title = "Meeting " + id, .counterpart = counterpart});
      std::int64_t at = 10000 * number;
      for (const auto& [key, names] : pools) {
        for (int line = 0; line < 2; ++line) {
          addSegment({.id = id + key + std::to_string(line), .sessionID = id, .startedAt = at += 100, .role = "remote",
                      .speakerID = key});
        }
        addSpeaker({.sessionID = id, .key = key, .autoName = names[0]});
      }
    }
    // Events naming people (one event per person and session), and notes
    // naming people at their companies, some not yet read anywhere.
    for (const auto& [event, session, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"E2", "S2", "Tanaka"}, {"E5", "S5", "Suzuki"}, {"E6", "S6", "Sato"}, {"E7", "S7", "Ito"}}) {
      run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES (?, ?, 'decision', 'Go', 0)", event, session);
      run("INSERT INTO event_entities (event_id, kind, name) VALUES (?, 'person', ?)", event, name);
      run("INSERT INTO event_segments (event_id, segment_id) VALUES (?, ?)", event, session + "remote-21");
    }
    const std::vector<std::string> chunks = {"Acmeのtanakaさんと見積", "ACMEの改名さん、Globexのkimuraさん",
                                             "acmeのsatoとacmeのmori", "Globexの新顔"};
    for (std::size_t index = 0; index < chunks.size(); ++index) {
      const std::string note = "00000000-0000-4000-8000-00000000000" + std::to_string(index + 1);
      run("INSERT INTO notes (id, title, created_at, updated_at, kind) VALUES (?, 'Memo', 0, ?, 'note')", note,
          static_cast<std::int64_t>(500 + index));
      run("INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES (?, ?, 0, ?)",
          "00000000-0000-4000-8000-0000000000C" + std::to_string(index + 1), note, chunks[index]);
    }
  }

  // One of `count` at random.
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); }

  const std::vector<std::pair<std::string, std::vector<std::string>>> pools = {
      {"remote-1", {"Tanaka", "Sato", "tanaka"}},
      {"remote-2", {"Suzuki", "改名", "Mori"}},
      {"remote-3", {"Ito", "Kimura", "新顔"}},
  };
  // A failing run is made again with its seed in NUVARO_KEPT_FRESH_SEED.
  const unsigned seed = [] {
    const char* given = std::getenv("NUVARO_KEPT_FRESH_SEED");
    return given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
  }();
  std::mt19937 random{seed};
};

TEST_F(KeptGraphOfPeopleTest, WritesToEarlierSessionsSpokenLinesFollowWithoutABuild) {
  KeptGraph kept;
  ASSERT_EQ(*valueOf(kept.graph(source())), freshGraph());
  ASSERT_EQ(kept.graphBuilds(), 1u);

  SCOPED_TRACE("seed " + std::to_string(seed));
  std::int64_t earlier = 0;
  for (int step = 0; step < 40; ++step) {
    const std::string session = "S" + std::to_string(1 + pick(8));
    const auto& [key, names] = pools[pick(pools.size())];
    std::string what;
    switch (pick(5)) {
      case 0:
      case 1: {
        const std::string& name = names[pick(names.size())];
        what = "renamed to " + name;
        run("UPDATE session_speakers SET user_name = ?, is_user_set = 1 WHERE session_id = ? AND speaker_key = ?", name,
            session, key);
        break;
      }
      case 2: {
        const std::string& into = pools[pick(pools.size())].first;
        if (into == key) continue;
        what = "merged into " + into;
        run("UPDATE session_speakers SET merged_into = NULL WHERE session_id = ? AND speaker_key = ?", session, into);
        run("UPDATE session_speakers SET merged_into = ? WHERE session_id = ? AND speaker_key = ?", into, session, key);
        break;
      }
      case 3:
        what = "shown as itself again";
        run("UPDATE session_speakers SET merged_into = NULL WHERE session_id = ?", session);
        break;
      case 4:
        what = "an earlier line";
        addSegment({.id = "early" + std::to_string(step), .sessionID = session,
                    .startedAt = std::stoll(session.substr(1)) * 10000 - 100 - ++earlier, .role = "remote",
                    .speakerID = key});
        break;
    }
    if (pick(4) == 0) {
      what += ", and retitled";
      run("UPDATE sessions SET title = ? WHERE id = ?", "Retitled " + std::to_string(step), session);
    }
    SCOPED_TRACE(session + " " + key + " " + what);
    EXPECT_EQ(*valueOf(kept.graph(source())), freshGraph());
    EXPECT_EQ(kept.graphBuilds(), 1u);
    if (::testing::Test::HasFailure()) return;
  }
}

// Random merges of neighbouring sessions and splits of a session, made
// through the store's own writers, among speaker renames: after each, the
// kept graph equals a fresh one and was not built again. Notes are linked
// to sessions (a merge moves the links, a split those attached after its
// segment) and sessions keep notes of their own (a merge rebuilds their
// chunks); the sessions merged into or split lose their titles,
// counterparts and events, so people's memberOf pieces, mentions and
// companies' spellings are taken out and the next pieces put in.
TEST_F(KeptGraphOfPeopleTest, MergesAndSplitsOfSessionsFollowWithoutABuild) {
  for (const auto& [note, session, attached] : std::vector<std::tuple<std::string, std::string, std::optional<std::int64_t>>>{
           {"00000000-0000-4000-8000-000000000001", "S3", 30450},
           {"00000000-0000-4000-8000-000000000002", "S5", std::nullopt},
           {"00000000-0000-4000-8000-000000000003", "S6", 60100}}) {
    run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, ?, ?)", note, session, attached);
  }
  for (const std::string session : {"S2", "S3", "S4"}) {
    ASSERT_TRUE(updateSessionNote(*store_, "Acmeのtanakaさんに " + session, session, std::nullopt).has_value());
  }
  KeptGraph kept;
  ASSERT_EQ(*valueOf(kept.graph(source())), freshGraph());
  ASSERT_EQ(kept.graphBuilds(), 1u);

  SCOPED_TRACE("seed " + std::to_string(seed));
  auto column = [&](std::string_view sql, const auto&... values) {
    auto rows = store_->read([&](platform::Connection& connection) { return optionalTextColumn(connection, sql, values...); });
    EXPECT_TRUE(rows.has_value());
    std::vector<std::string> texts;
    for (const auto& row : rows.value_or(std::vector<std::optional<std::string>>{})) texts.push_back(row.value_or(""));
    return texts;
  };
  const platform::Calendar calendar = platform::Calendar::utc();
  int merges = 0;
  int splits = 0;
  for (int step = 0; step < 30; ++step) {
    const std::vector<std::string> sessions = column("SELECT id FROM sessions ORDER BY started_at, rowid");
    ASSERT_FALSE(sessions.empty());
    std::string what;
    switch (pick(3)) {
      case 0: {
        if (sessions.size() < 3) continue;
        const std::size_t first = pick(sessions.size() - 1);
        const std::vector<std::string> ids = {sessions[first], sessions[first + 1]};
        what = "merged " + ids[0] + " and " + ids[1];
        auto merged = mergeSessions(*store_, ids, false, calendar);
        ASSERT_TRUE(merged.has_value()) << what;
        ++merges;
        break;
      }
      case 1: {
        const std::string& session = sessions[pick(sessions.size())];
        const std::vector<std::string> segments =
            column("SELECT id FROM transcript_segments WHERE session_id = ? ORDER BY started_at, seq", session);
        if (segments.size() < 2) continue;
        const std::string& segment = segments[1 + pick(segments.size() - 1)];
        what = "split " + session + " at " + segment;
        auto split = splitSession(*store_, session, segment, false);
        ASSERT_TRUE(split.has_value()) << what;
        ++splits;
        break;
      }
      case 2: {
        const std::string& session = sessions[pick(sessions.size())];
        const auto& [key, names] = pools[pick(pools.size())];
        const std::string& name = names[pick(names.size())];
        what = "a speaker of " + session + " renamed to " + name;
        run("UPDATE session_speakers SET user_name = ?, is_user_set = 1 WHERE session_id = ? AND speaker_key = ?", name,
            session, key);
        break;
      }
    }
    SCOPED_TRACE(what);
    EXPECT_EQ(*valueOf(kept.graph(source())), freshGraph());
    EXPECT_EQ(kept.graphBuilds(), 1u);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(merges, 0);
  EXPECT_GT(splits, 0);
}

// A reader opened afresh on the same file (as the server opens one after
// the file's size or time moved) finds the graph's inputs as they were.
TEST_F(KeptGraphTest, AnotherReaderOfTheSameFileKeepsTheGraphItsInputsAllow) {
  addAcme();
  KeptGraph kept;
  const auto first = valueOf(kept.graph(source()));
  reader_.reset();
  EXPECT_EQ(valueOf(kept.graph(source())), first);
  reader_.reset();
  run("UPDATE sessions SET counterpart = 'Globex' WHERE id = 'S1'");
  const auto second = valueOf(kept.graph(source()));
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, freshGraph());
}

TEST_F(KeptGraphTest, WhatIsMadeFromTheGraphGoesWithIt) {
  addAcme();
  KeptGraph kept;
  const auto graph = valueOf(kept.graph(source()));
  int made = 0;
  const auto thingsOf = [&](const core::ConnectionGraph& of) {
    return [&made, &of] {
      ++made;
      return core::ConnectedThings{core::connectedThings("company:acme", of), {}};
    };
  };
  // Made once, then given from what is kept.
  const auto things = kept.connectedThings(*graph, "company:acme", thingsOf(*graph));
  ASSERT_FALSE(things->things.empty());
  EXPECT_EQ(kept.connectedThings(*graph, "company:acme", thingsOf(*graph)), things);
  EXPECT_EQ(made, 1);
  const auto match = kept.nameMatch(*graph, "Acme");
  EXPECT_EQ(*match, graph->match("Acme"));
  EXPECT_EQ(kept.nameMatch(*graph, "Acme"), match);
  EXPECT_NE(kept.nameMatch(*graph, "Tanaka"), match);
  // Only the kept graph holds values: a copy of it is another graph.
  const core::ConnectionGraph copy = *graph;
  EXPECT_NE(kept.connectedThings(copy, "company:acme", thingsOf(copy)), things);
  EXPECT_NE(kept.nameMatch(copy, "Acme"), match);
  EXPECT_EQ(made, 2);
  kept.connectedThings(copy, "company:acme", thingsOf(copy));
  EXPECT_EQ(made, 3);

  // Nothing committed: the graph and what was made from it stay.
  EXPECT_EQ(valueOf(kept.graph(source())), graph);
  EXPECT_EQ(kept.connectedThings(*graph, "company:acme", thingsOf(*graph)), things);
  EXPECT_EQ(made, 3);

  // A commit builds the graph again, and nothing made before is given.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  const auto rebuilt = valueOf(kept.graph(source()));
  ASSERT_NE(rebuilt, graph);
  EXPECT_NE(kept.connectedThings(*rebuilt, "company:acme", thingsOf(*rebuilt)), things);
  EXPECT_EQ(made, 4);
  EXPECT_NE(kept.nameMatch(*rebuilt, "Acme"), match);

  // Past the limit, the values kept before make way: the things and the
  // match above with the names below fill it, and one more name drops them.
  for (std::size_t index = 2; index < KeptGraph::kKeptValues; ++index) {
    kept.nameMatch(*rebuilt, "name " + std::to_string(index));
  }
  EXPECT_EQ(made, 4);
  const auto last = kept.nameMatch(*rebuilt, "one more");
  kept.connectedThings(*rebuilt, "company:acme", thingsOf(*rebuilt));
  EXPECT_EQ(made, 5);
  EXPECT_EQ(kept.nameMatch(*rebuilt, "one more"), last);
}

TEST_F(KeptGraphTest, AnotherFileIsReadAfresh) {
  addAcme();
  KeptGraph kept;
  const auto before = valueOf(kept.graph(source()));
  ASSERT_NE(before->node("company:acme"), nullptr);

  // Another store takes the file's place, as a restored copy would.
  const std::filesystem::path other = databasePath().parent_path() / "other";
  std::filesystem::create_directories(other);
  {
    auto store = Store::open(other / "nuvaro.sqlite");
    ASSERT_TRUE(store.has_value());
  }
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(databasePath().string() + suffix);
    if (std::filesystem::exists(other / ("nuvaro.sqlite" + std::string(suffix)))) {
      std::filesystem::rename(other / ("nuvaro.sqlite" + std::string(suffix)), databasePath().string() + suffix);
    }
  }
  reader_.reset();
  const auto after = valueOf(kept.graph(source()));
  EXPECT_EQ(after->node("company:acme"), nullptr);
  EXPECT_TRUE(after->nodes().empty());
}

// A caller's mark vouches that nothing was committed since its first look:
// under the same mark the kept graph is answered without a read, and under
// another mark, or none, it is read (and built again after a commit).
TEST_F(KeptGraphTest, AGraphReadUnderAMarkIsAnsweredUnderItWithoutARead) {
  addAcme();
  KeptGraph kept;
  const auto first = valueOf(kept.graph(source(1)));
  EXPECT_EQ(valueOf(kept.graph(source(1))), first);
  EXPECT_EQ(valueOf(kept.graph(source(2))), first);  // read again, and nothing was committed

  // Without a read the commit is not seen: the caller's mark said there was none.
  addSegment({.id = "g0", .sessionID = "S1", .startedAt = 1100, .role = "remote", .speakerID = "remote-2"});
  EXPECT_EQ(valueOf(kept.graph(source(2))), first);
  const auto second = valueOf(kept.graph(source(3)));
  EXPECT_NE(second, first);
  EXPECT_EQ(*second, freshGraph());

  run("UPDATE session_speakers SET auto_name = 'Suzuki' WHERE session_id = 'S1'");
  const auto third = valueOf(kept.graph(source()));
  EXPECT_EQ(*third, freshGraph());
  EXPECT_NE(third, second);
  // A read without a mark leaves none behind: the next mark reads.
  run("UPDATE session_speakers SET auto_name = 'Sato' WHERE session_id = 'S1'");
  EXPECT_EQ(*valueOf(kept.graph(source(3))), freshGraph());

  // A failed read leaves no mark behind either.
  run("ALTER TABLE sessions RENAME TO hidden_sessions");
  EXPECT_FALSE(kept.graph(source(4)).has_value());
  EXPECT_FALSE(kept.graph(source(4)).has_value());
}

// While commits land, every build the kept reads make (an event replaced
// by one naming another project builds the graph again) reads one commit's
// snapshot on all its connections: each commit replaces the event and
// retitles another session together, so a build mixing two snapshots would
// give a graph of no committed state.
TEST_F(KeptGraphTest, BuildsWhileCommitsLandReadOneCommitsState) {
  addAcme();
  for (int index = 2; index <= 6; ++index) {
    const std::string id = "S" + std::to_string(index);
    addSession({.id = id, .startedAt = 1000 * index, .title = "Call", .counterpart = "Acme"});
    addSegment({.id = "g" + id, .sessionID = id, .startedAt = 1000 * index + 1, .role = "remote",
                .speakerID = "remote-2"});
    addSpeaker({.sessionID = id, .key = "remote-2", .autoName = "Tanaka"});
  }
  run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES ('E0', 'S3', 'decision', 'Go', 3002)");
  run("INSERT INTO event_entities (event_id, kind, name) VALUES ('E0', 'project', 'Apollo')");
  std::mutex guard;
  std::vector<core::ConnectionGraph> committed{freshGraph()};
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int round = 1; round <= 40; ++round) {
      const std::string name = "Name" + std::to_string(round);
      auto written = store_->write([&](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
        // As the store replaces an event: under a new id, with its names.
        const std::string event = "E" + std::to_string(round);
        for (auto written : {connection.run("DELETE FROM events WHERE id = ?", "E" + std::to_string(round - 1)),
                             connection.run("INSERT INTO events (id, session_id, kind, text, said_at) VALUES "
                                            "(?, 'S3', 'decision', 'Go', 3002)",
                                            event),
                             connection.run("INSERT INTO event_entities (event_id, kind, name) VALUES (?, 'project', ?)",
                                            event, name)}) {
          if (!written) return written;
        }
        return connection.run("UPDATE sessions SET title = ? WHERE id = 'S5'", name);
      });
      ASSERT_TRUE(written.has_value());
      auto fresh = freshGraph();
      std::lock_guard lock(guard);
      committed.push_back(std::move(fresh));
    }
    done = true;
  });
  KeptGraph kept;
  std::vector<std::shared_ptr<const core::ConnectionGraph>> seen;
  while (!done) seen.push_back(valueOf(kept.graph(source())));
  writer.join();
  seen.push_back(valueOf(kept.graph(source())));
  EXPECT_EQ(*seen.back(), committed.back());
  for (const auto& graph : seen) {
    bool found = false;
    for (const auto& state : committed) found = found || *graph == state;
    EXPECT_TRUE(found);
  }
  EXPECT_GT(kept.graphBuilds(), 1u);
}

}  // namespace
}  // namespace nuvaro::store
