/*
 * Checks what the graph and timeline reads make of rows written straight into a store's tables. A
 * test first writes sessions, segments, events, notes and links through the fixture's helpers,
 * then opens a reader and compares nodes, edges, lines or timeline items with values worked out by
 * hand. Rows must be committed before the read that should see them. The last test works
 * differently: it fills random stores and requires a map built on one connection and a map built
 * with several readers on the same snapshot to be equal.
 */
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/connections/connection_map.h"
#include "store/graph/connection_lines.h"
#include "store/graph/connection_reads.h"
#include "store/graph/connection_timeline_read.h"
#include "store/kept/commit_mark.h"
#include "store/kept/snapshot_readers.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;

constexpr std::string_view kNoteA = "00000000-0000-4000-8000-00000000000A";
constexpr std::string_view kNoteB = "00000000-0000-4000-8000-00000000000B";
// Stands between the parts of a node id made of two names: a person Tanaka of the company Acme is
// "person:tanaka", this byte, then "company:acme".
const std::string kSep = "\x1F";

// Each helper writes one row with plain SQL, so a test can also store what the reads must pass
// over, such as an unknown kind or a blank name. A row that refers to another is added after it:
// the session before its event, the event before its entities.
class ConnectionReadTest : public testing::ReaderTest {
 protected:
  // The arguments are bound in the order of the columns named. supersedes holds the id of the
  // event this one replaces; left out, the event replaces nothing.
  void addEvent(std::string_view id, std::string_view sessionID, std::string_view kind, std::string_view text,
                std::int64_t saidAt, std::optional<std::string> supersedes = std::nullopt) {
    run("INSERT INTO events (id, session_id, kind, text, said_at, supersedes) VALUES (?, ?, ?, ?, ?, ?)", id,
        sessionID, kind, text, saidAt, supersedes);
  }
  void addEntity(std::string_view eventID, std::string_view kind, std::string_view name) {
    run("INSERT INTO event_entities (event_id, kind, name) VALUES (?, ?, ?)", eventID, kind, name);
  }
  void addEventSegment(std::string_view eventID, std::string_view segmentID) {
    run("INSERT INTO event_segments (event_id, segment_id) VALUES (?, ?)", eventID, segmentID);
  }
  // created_at is fixed at 0, so updatedAt is the time a test uses to place a note in or out of a
  // period.
  void addNote(std::string_view id, std::string_view title, std::int64_t updatedAt, std::string_view kind = "note") {
    run("INSERT INTO notes (id, title, created_at, updated_at, kind) VALUES (?, ?, 0, ?, ?)", id, title, updatedAt,
        kind);
  }
  // A link may have no attachedAt; when it has one, that time can date the note in a timeline.
  void addLink(std::string_view noteID, std::string_view sessionID, std::optional<std::int64_t> attachedAt) {
    run("INSERT INTO note_links (note_id, session_id, attached_at) VALUES (?, ?, ?)", noteID, sessionID, attachedAt);
  }
  // A chunk belongs to a note directly or to an attachment. The tests set one of the two ids and
  // leave the other empty, which decides whether the text counts for a note.
  void addChunk(std::string_view id, std::optional<std::string> noteID, std::optional<std::string> attachmentID,
                std::string_view text) {
    run("INSERT INTO note_chunks (id, note_id, attachment_id, chunk_index, text) VALUES (?, ?, ?, 0, ?)", id, noteID,
        attachmentID, text);
  }
  // The owner is a note or a session. text_status is 'ready' on each row, so the owner is what
  // tells two attachments apart in these tests.
  void addAttachment(std::string_view id, std::optional<std::string> noteID, std::optional<std::string> sessionID) {
    run("INSERT INTO attachments (id, note_id, session_id, file_name, content_type, byte_size, created_at, "
        "text_status) VALUES (?, ?, ?, 'f.txt', 'text/plain', 1, 0, 'ready')",
        id, noteID, sessionID);
  }

  // Opens a new reader on each call, so the graph shows the rows committed up to that call and a
  // test can write, look and write again.
  core::ConnectionGraph graph(std::optional<core::DateInterval> period = std::nullopt) {
    return valueOf(connectionGraph(openReader(), period));
  }
};

// Takes both ends as milliseconds. The start belongs to the period and the end does not: 1000 to
// 3000 holds 1000 and 2000 but not 3000.
core::DateInterval millisecondPeriod(std::int64_t start, std::int64_t end) {
  return {dateAt(start), dateAt(end)};
}

// The flag tells an empty store from an empty period. The one note, updated at 5, lies far outside
// 1'000'000 to 2'000'000, and hasRecords still answers true there.
TEST_F(ConnectionReadTest, EmptyStoreAndNotesOnlyStoreSetTheRecordsFlag) {
  EXPECT_FALSE(graph().hasRecords());
  EXPECT_TRUE(graph().nodes().empty());
  addNote(kNoteA, "Only", 5);
  EXPECT_TRUE(graph().hasRecords());
  EXPECT_TRUE(graph(millisecondPeriod(1'000'000, 2'000'000)).hasRecords());
}

// A session's name is its title, else its app's name, else empty, as S1, S2 and S3 show in turn.
// S3 starts exactly at the period's end and is therefore left out, while S1 starts exactly at its
// beginning and stays.
TEST_F(ConnectionReadTest, SessionsInThePeriodFromItsStartUpToItsEnd) {
  addSession({.id = "S1", .startedAt = 1000, .title = "Start", .counterpart = "  "});
  addSession({.id = "S2", .startedAt = 2000, .appName = "Zoom"});
  addSession({.id = "S3", .startedAt = 3000});
  const auto all = graph();
  EXPECT_EQ(all.node("session:S1")->company, std::nullopt);  // a blank counterpart is none
  EXPECT_EQ(all.node("session:S2")->name, "Zoom");
  EXPECT_EQ(all.node("session:S3")->name, "");
  const auto period = graph(millisecondPeriod(1000, 3000));
  EXPECT_NE(period.node("session:S1"), nullptr);
  EXPECT_NE(period.node("session:S2"), nullptr);
  EXPECT_EQ(period.node("session:S3"), nullptr);
}

// remote-3 is merged into remote-2, so g2 at 1200 counts for Tanaka and comes before his own g1 at
// 1500. remote-4 has a typed name that isn't marked as set by the user, so the automatic one is
// used. remote-5 has a name but no segment, and g3 is the user's own voice: neither gives a line.
TEST_F(ConnectionReadTest, SpokenLinesAreTheEarliestSegmentOfEachNamedSpeaker) {
  addSession({.id = "S1", .startedAt = 1000, .counterpart = "Acme"});
  addSegment({.id = "g1", .sessionID = "S1", .startedAt = 1500, .role = "remote", .speakerID = "remote-2"});
  addSegment({.id = "g2", .sessionID = "S1", .startedAt = 1200, .role = "remote", .speakerID = "remote-3"});
  addSegment({.id = "g3", .sessionID = "S1", .startedAt = 1100, .role = "self"});
  addSegment({.id = "g4", .sessionID = "S1", .startedAt = 1300, .role = "remote", .speakerID = "remote-4"});
  addSpeaker({.sessionID = "S1", .key = "remote-2", .autoName = " Tanaka "});
  addSpeaker({.sessionID = "S1", .key = "remote-3", .mergedInto = "remote-2"});
  addSpeaker({.sessionID = "S1", .key = "remote-4", .autoName = "Auto", .userName = "Typed", .isUserSet = 0});
  addSpeaker({.sessionID = "S1", .key = "remote-5", .autoName = "Silent"});
  addSpeaker({.sessionID = "S1", .key = "self", .autoName = "Me"});
  const auto lines = valueOf(openReader().read([](platform::Connection& connection) {
    return readSpokenLines(connection, ConnectionBounds{});
  }));
  // Sorted before comparing, so the test holds the read to the set of lines and not to their
  // order.
  std::vector<std::string> seen;
  for (const auto& line : lines) seen.push_back(line.name + "@" + line.segmentID);
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::string>{"Auto@g4", "Tanaka@g2"}));
  // The person's node carries the company of the session he spoke in, here the counterpart Acme,
  // with both names in lower case and the blanks around " Tanaka " gone.
  EXPECT_NE(graph().node("person:tanaka" + kSep + "company:acme"), nullptr);
}

// Three entities are stored and one comes back: "Project" with a capital is no known kind, and a
// person of blanks has no name. The segment given is g1, which starts at 1100, although g2 was
// both stored and linked before it, so the order of insertion must not decide.
TEST_F(ConnectionReadTest, EventNamesNeedAKnownKindAndAName) {
  addSession({.id = "S1", .startedAt = 1000});
  addSegment({.id = "g2", .sessionID = "S1", .startedAt = 1200});
  addSegment({.id = "g1", .sessionID = "S1", .startedAt = 1100});
  addEvent("E1", "S1", "decision", "Go", 1300);
  addEntity("E1", "project", " Apollo ");
  addEntity("E1", "Project", "Ignored");
  addEntity("E1", "person", "  ");
  addEventSegment("E1", "g2");
  addEventSegment("E1", "g1");
  const auto names = valueOf(openReader().read([](platform::Connection& connection) {
    return readEventNames(connection, ConnectionBounds{});
  }));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0], (core::EventName{"S1", "E1", core::EntityKind::project, "Apollo", "g1"}));
}

// The company Globex exists in the graph only as the counterpart of S1, and a note's text is
// matched against it without regard to case. The chunk with "GLOBEX" reaches note A through the
// note's attachment F1; the other chunk belongs to a file of the session and must not count for
// any note.
TEST_F(ConnectionReadTest, NotesAndChunksWhateverThePeriodLinksOnlyInIt) {
  addSession({.id = "S1", .startedAt = 5000, .counterpart = "Globex"});
  addNote(kNoteA, "Plan", 10, "file");
  addNote(kNoteB, "Late", 9000);
  addAttachment("00000000-0000-4000-8000-0000000000F1", std::string(kNoteA), std::nullopt);
  addAttachment("00000000-0000-4000-8000-0000000000F2", std::nullopt, "S1");
  addChunk("00000000-0000-4000-8000-0000000000C1", std::nullopt, "00000000-0000-4000-8000-0000000000F1",
           "from GLOBEX");
  addChunk("00000000-0000-4000-8000-0000000000C2", std::nullopt, "00000000-0000-4000-8000-0000000000F2",
           "globex on the session's file");
  addLink(kNoteB, "S1", std::nullopt);
  const auto all = graph();
  const auto* note = all.node(core::noteNodeID(*platform::UUID::parse(kNoteA)));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->noteKind, core::NoteKind::file);
  // Adds up the counts on the edges instead of counting edges, so a second mention folded into the
  // same edge would also show, as 2 instead of 1.
  std::int64_t namedCount = 0;
  for (const auto& edge : all.edges()) {
    if (edge.kind == core::ConnectionEdge::Kind::named) namedCount += edge.count;
  }
  EXPECT_EQ(namedCount, 1);
  // S1 outside the period: no link, no counterpart company, so no named note.
  const auto early = graph(millisecondPeriod(0, 100));
  // Note A was updated at 10, inside 0 to 100. Note B was updated at 9000, and its link leads to a
  // session at 5000, so nothing brings it into this period.
  EXPECT_NE(early.node(core::noteNodeID(*platform::UUID::parse(kNoteA))), nullptr);  // updated in the period
  EXPECT_EQ(early.node(core::noteNodeID(*platform::UUID::parse(kNoteB))), nullptr);
}

// The fingerprint must differ after a session or a note is added, and stay the same when it is
// read twice with no commit between.
TEST_F(ConnectionReadTest, FingerprintChangesWithTheGraphsInputs) {
  auto fingerprint = [&] {
    return valueOf(openReader().read([](platform::Connection& c) { return connectionGraphFingerprint(c); }));
  };
  const std::string empty = fingerprint();
  // The literal is cut in pieces because a hex escape takes every hex digit that follows: written
  // together, \x1D and the 0 after it would be read as one larger number.
  EXPECT_EQ(empty, "\x1D\x1D\x1D" "0:0\x1D\x1D" "0:0");
  addSession({.id = "S1", .startedAt = 1, .title = "T"});
  const std::string one = fingerprint();
  EXPECT_NE(one, empty);
  EXPECT_EQ(fingerprint(), one);
  addNote(kNoteA, "N", 7);
  EXPECT_NE(fingerprint(), one);
}

// The first next() gives the present fingerprint without waiting for a change. The session is
// committed before the second call, whose value must be the one a fresh read computes, not merely
// a different one.
TEST_F(ConnectionReadTest, TheFingerprintStreamYieldsNowAndAfterAChange) {
  auto stream = connectionGraphChanges(StoreReader(store_));
  const auto first = stream.next();
  ASSERT_TRUE(first.has_value());
  addSession({.id = "S1", .startedAt = 1, .title = "T"});
  const auto second = stream.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(*second, valueOf(StoreReader(store_).read([](platform::Connection& c) {
    return connectionGraphFingerprint(c);
  })));
}

// Adds the timeline read to the insert helpers of the base fixture. As with graph(), each call
// opens a new reader and so sees the commits made before it.
class ConnectionTimelineTest : public ConnectionReadTest {
 protected:
  core::ConnectionTimeline timeline(std::string_view id, std::optional<core::DateInterval> period = std::nullopt) {
    return valueOf(connectionTimeline(openReader(), id, period));
  }
};

// Keeps the timeline's own order, so comparing the list checks the sorting as well as which items
// are there.
std::vector<std::string> itemIDs(const core::ConnectionTimeline& timeline) {
  std::vector<std::string> ids;
  for (const auto& item : timeline.items) ids.push_back(item.id);
  return ids;
}

// Items run from the newest to the oldest: the note at 6000 by its link, although it was updated
// at 100, then E2 at 5300 and E1 at 5200. E3 has an unknown kind and is left out, and the session
// isn't an item of its own timeline. E1 replaces E0, so it carries E0's text, date, session and
// segments as its "before".
TEST_F(ConnectionTimelineTest, ASessionShowsItsNoteAndEventsWithTheReplacedEvent) {
  addSession({.id = "S0", .startedAt = 1000});
  addSession({.id = "S1", .startedAt = 5000, .title = "Review"});
  addSegment({.id = "a1", .sessionID = "S0", .startedAt = 1100});
  addSegment({.id = "b1", .sessionID = "S1", .startedAt = 5100});
  addEvent("E0", "S0", "plan", "Ship in May", 1200);
  addEventSegment("E0", "a1");
  addEvent("E1", "S1", "decision", "Ship in June", 5200, "E0");
  addEventSegment("E1", "b1");
  addEvent("E2", "S1", "fact", "Odd", 5300);
  addEvent("E3", "S1", "rumour", "Unknown kind", 5400);
  addNote(kNoteA, "Minutes", 100);
  addLink(kNoteA, "S1", 6000);

  const auto all = timeline("session:S1");
  const std::string note = "note:" + std::string(kNoteA);
  EXPECT_EQ(itemIDs(all), (std::vector<std::string>{note, "event:E2", "event:E1"}));
  EXPECT_EQ(all.earlierCount, 0);
  const auto& decision = all.items[2];
  EXPECT_EQ(decision.kind, core::ConnectionTimelineItem::Kind::ofEvent(core::EventKind::decision));
  EXPECT_EQ(decision.segmentIDs, (std::vector<std::string>{"b1"}));
  ASSERT_TRUE(decision.before.has_value());
  EXPECT_EQ(*decision.before, (core::ConnectionTimelineItem::Before{"Ship in May", dateAt(1200), "S0", {"a1"}}));
  EXPECT_EQ(all.items[0].date, dateAt(6000));  // a note is dated by its newest evidence
  EXPECT_EQ(all.items[0].kind, core::ConnectionTimelineItem::Kind::ofNote(core::NoteKind::note));

  // A period starting after S0 began hides the replaced event.
  const auto later = timeline("session:S1", millisecondPeriod(2000, 10'000));
  // All three items still lie within 2000 to 10'000. Only the "before" goes, since S0 began at
  // 1000, ahead of the period.
  ASSERT_EQ(later.items.size(), 3u);
  EXPECT_FALSE(later.items[2].before.has_value());
}

// All four items are dated 5000, so only the rule for ties orders them: events first, the later id
// EB before EA, then the note, then the session.
TEST_F(ConnectionTimelineTest, PeriodBoundsAndEqualDatesOrder) {
  addSession({.id = "S1", .startedAt = 5000, .counterpart = "Acme"});
  addEvent("EA", "S1", "fact", "a", 5000);
  addEvent("EB", "S1", "fact", "b", 5000);
  addNote(kNoteA, "n", 0);
  addLink(kNoteA, "S1", 5000);
  const auto all = timeline("company:acme");
  EXPECT_EQ(itemIDs(all), (std::vector<std::string>{"event:EB", "event:EA", "note:" + std::string(kNoteA),
                                                    "session:S1"}));
  EXPECT_EQ(timeline("company:acme", millisecondPeriod(5000, 5001)).items.size(), 4u);  // start included
  EXPECT_TRUE(timeline("company:acme", millisecondPeriod(4000, 5000)).items.empty());  // end excluded
  // earlierCount counts items before the period's start. These lie at its end, so they are neither
  // shown nor counted as earlier.
  EXPECT_EQ(timeline("company:acme", millisecondPeriod(4000, 5000)).earlierCount, 0);
  // With the period starting at 6000 the four items at 5000 are all earlier: none is shown and the
  // count is 4.
  const auto after = timeline("company:acme", millisecondPeriod(6000, 7000));
  EXPECT_TRUE(after.items.empty());
  EXPECT_EQ(after.earlierCount, 4);
  EXPECT_TRUE(timeline("company:nobody").items.empty());
}

// S2 is on Acme's timeline because its event E2 names the company, but E2 itself is not, as Acme
// isn't the counterpart there. S1 has Acme as counterpart and brings both itself and E1. By date
// that gives S2 at 2000, E1 at 1100 and S1 at 1000.
TEST_F(ConnectionTimelineTest, ACompanyGetsTheEventsOfItsCounterpartSessionsOnly) {
  addSession({.id = "S1", .startedAt = 1000, .counterpart = "Acme"});
  addSession({.id = "S2", .startedAt = 2000});
  addEvent("E1", "S1", "plan", "own", 1100);
  addEvent("E2", "S2", "fact", "mention", 2100);
  addEntity("E2", "company", "Acme");
  const auto acme = timeline("company:acme");
  EXPECT_EQ(itemIDs(acme), (std::vector<std::string>{"session:S2", "event:E1", "session:S1"}));
}

// Each evidence segment is returned with the line before and the line after it. l0 has nothing
// before it, so two lines come back. A segment whose role is "unknown" gets the key "remote".
TEST_F(ConnectionReadTest, EvidenceLinesAroundEachEvidenceSegment) {
  addSession({.id = "S1", .startedAt = 0});
  addSegment({.id = "l0", .sessionID = "S1", .startedAt = 10, .role = "self", .text = "zero"});
  addSegment({.id = "l1", .sessionID = "S1", .startedAt = 20, .role = "unknown", .text = "one"});
  addSegment({.id = "l2", .sessionID = "S1", .startedAt = 30, .role = "remote", .speakerID = "remote-1"});
  addSegment({.id = "l3", .sessionID = "S1", .startedAt = 40, .role = "remote", .speakerID = "remote-2"});
  addSegment({.id = "l4", .sessionID = "S1", .startedAt = 50, .role = "remote", .speakerID = "remote-3"});
  addSpeaker({.sessionID = "S1", .key = "self", .autoName = "Me"});
  addSpeaker({.sessionID = "S1", .key = "remote-1", .mergedInto = "self"});
  // Merges are followed for one step only: l3 goes from remote-2 to remote-3 and stops there,
  // though remote-3 is itself merged into remote-9, while l4 goes from remote-3 to remote-9.
  addSpeaker({.sessionID = "S1", .key = "remote-2", .mergedInto = "remote-3"});
  addSpeaker({.sessionID = "S1", .key = "remote-3", .autoName = "Auto", .isUserSet = 1, .mergedInto = "remote-9"});
  const auto reader = openReader();
  const auto first = valueOf(connectionLines(reader, "S1", {"l0"}));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0], (ConnectionLine{"l0", dateAt(10), true, "Me", "self", "zero", true}));
  EXPECT_EQ(first[1].speakerKey, "remote");
  EXPECT_FALSE(first[1].isEvidence);

  // The ids are given out of order and one twice. The neighbours of l2 and l3 overlap, and still
  // each of l1 to l4 comes back once, in order of time.
  const auto middle = valueOf(connectionLines(reader, "S1", {"l3", "l2", "l2"}));
  std::vector<std::string> ids;
  for (const auto& line : middle) ids.push_back(line.id + ":" + line.speakerKey);
  EXPECT_EQ(ids, (std::vector<std::string>{"l1:remote", "l2:self", "l3:remote-3", "l4:remote-9"}));
  EXPECT_EQ(middle[1].speakerName, "Me");
  EXPECT_TRUE(middle[1].isSelf);
  // remote-3 has the automatic name "Auto", but the mark that the user set the name rules it out,
  // and with no user name the line has none.
  EXPECT_EQ(middle[2].speakerName, std::nullopt);  // user-set with no user name
  // l0 exists, but in S1. Asked for under another session it gives no lines and no error.
  EXPECT_TRUE(valueOf(connectionLines(reader, "S2", {"l0"})).empty());
}

}  // namespace
}  // namespace nuvaro::store

namespace nuvaro::store {
namespace {

// A build whose reads are shared among connections on one snapshot makes
// the map a build on one connection makes, on random stores whose rows
// fall unevenly into the shares: counterparts in two widths, named and
// merged speakers, equal times, events naming people, companies and
// projects with segments of other sessions, and notes naming them; for the
// whole store and for a period that leaves some sessions out.
TEST_F(ConnectionReadTest, ASharedBuildMakesWhatABuildAloneMakes) {
  // The fixed seed gives the same sequence on each run, so a store that fails can be made again.
  // One more or one fewer draw anywhere changes every store after it.
  std::mt19937 random(20261228);
  // Gives 0 to count - 1. count must be above zero, since the remainder of a division by zero is
  // undefined.
  auto below = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  // The empty counterpart stands first, so that 1 + below(3) further down picks one of the others
  // and can be dereferenced without a check.
  const std::vector<std::optional<std::string>> counterparts{std::nullopt, "Acme", "Globex", "ＡＣＭＥ"};
  const std::vector<std::string> names{"Tanaka", " Sato ", "Kim", "田中"};
  const std::vector<std::string> keys{"remote", "remote-1", "remote-2", "remote-3"};
  const std::vector<std::string> kinds{"person", "company", "project"};
  auto beside = SnapshotReaders::open(databasePath(), 3, 256);
  ASSERT_TRUE(beside.has_value());
  StoreReader reader = openReader();
  for (int store = 0; store < 12; ++store) {
    SCOPED_TRACE(store);
    for (const char* table : {"sessions", "transcript_segments", "events", "notes", "note_chunks"}) {
      run("DELETE FROM " + std::string(table));
    }
    std::vector<std::string> segments;
    const int sessionCount = 2 + below(10);
    for (int s = 0; s < sessionCount; ++s) {
      // The index at the end keeps ids apart within a store, and the random number in front makes
      // their sorted order differ from the order of insertion.
      const std::string id = "S" + std::to_string(below(1000)) + "-" + std::to_string(s);
      // Starts are 0, 1000 and so on up to 4000, so with several sessions equal starts are common,
      // and those at 0 or 4000 fall outside the period 1000 to 3000.
      addSession({.id = id, .startedAt = 1000 * below(5), .counterpart = counterparts[below(4)]});
      for (const std::string& key : keys) {
        // About a third of the keys get no speaker row, yet segments may still carry those keys.
        if (below(3) == 0) continue;
        // The merge target is drawn from the same keys, so it can be the speaker itself or a key
        // that has no row.
        addSpeaker({.sessionID = id, .key = key, .autoName = names[below(4)],
                    .mergedInto = below(5) == 0 ? std::optional(keys[below(4)]) : std::nullopt});
      }
      // Up to eight segments share three start times, so the earliest one is often a tie that both
      // builds must break alike.
      for (int g = 0, count = below(9); g < count; ++g) {
        segments.push_back(id + "-g" + std::to_string(g));
        addSegment({.id = segments.back(), .sessionID = id, .startedAt = 100 * below(3), .role = "remote",
                    .speakerID = keys[below(4)]});
      }
      for (int e = 0, count = below(4); e < count; ++e) {
        const std::string event = id + "-e" + std::to_string(e);
        addEvent(event, id, "decision", "Go", 1000);
        addEntity(event, kinds[below(3)], names[below(4)]);
        if (below(2) == 0) addEntity(event, "company", *counterparts[1 + below(3)]);
        for (int k = 0, links = below(3); k < links && !segments.empty(); ++k) {
          // segments holds those of the earlier sessions too, which is how an event comes to point
          // into another session. OR IGNORE lets a pair drawn twice pass where it would break a
          // uniqueness constraint.
          run("INSERT OR IGNORE INTO event_segments (event_id, segment_id) VALUES (?, ?)", event,
              segments[static_cast<std::size_t>(below(static_cast<int>(segments.size())))]);
        }
      }
    }
    for (int n = 0, count = 1 + below(4); n < count; ++n) {
      // n is at most 3, so one digit completes the twelve of the id's last group.
      const std::string note = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
      addNote(note, "Note", 500 * below(8));
      for (int c = 0, chunks = below(12); c < chunks; ++c) {
        // Five digits complete the last group, and 100 per note leaves room for its chunks, at
        // most eleven: note 2, chunk 7 gives 10207.
        const std::string chunk = "00000000-0000-4000-8000-0000000" + std::to_string(10000 + 100 * n + c);
        // The company is followed by "の" with no blank between, so a match can't count on spaces
        // around a name.
        addChunk(chunk, note, std::nullopt,
                 "met " + *counterparts[1 + below(3)] + "の" + names[below(4)] + " and ACME");
      }
    }
    // Taken after the store's last write. The readers are later asked to stand at exactly this
    // state, so a commit between here and beginAt would part them from the snapshot of the main
    // connection.
    const auto before = commitState(reader);
    ASSERT_TRUE(before.has_value());
    for (const ConnectionBounds& bounds : {ConnectionBounds{}, ConnectionBounds{1000, 3000}}) {
      SCOPED_TRACE(bounds.lower ? "a period" : "the whole store");
      // Both maps are built inside one read, so they see the same snapshot and any difference
      // comes from sharing the work.
      auto built = reader.read([&](platform::Connection& connection)
                                   -> std::expected<std::pair<core::ConnectionGraph, core::ConnectionGraph>,
                                                    platform::SqlError> {
        std::vector<core::SpokenLine> aloneLines;
        std::vector<core::SpokenLine> sharedLines;
        auto alone = buildConnectionMap(connection, bounds, &aloneLines);
        if (!alone) return std::unexpected(alone.error());
        auto begun = beside->beginAt(*before);
        if (!begun) return std::unexpected(begun.error());
        EXPECT_TRUE(*begun);
        auto shared = buildConnectionMap(connection, bounds, &sharedLines, beside->readers());
        // Ends the readers' snapshots before the result is looked at, so they are released even
        // when the shared build failed and the next round can begin anew.
        beside->end();
        if (!shared) return std::unexpected(shared.error());
        EXPECT_EQ(aloneLines, sharedLines);
        return std::pair(alone->makeGraph(true), shared->makeGraph(true));
      });
      ASSERT_TRUE(built.has_value()) << platform::describe(built.error());
      if (!bounds.lower) {
        // Keeps the comparison from passing on two empty graphs. It is asked of the whole store
        // only, since a period may leave no edges.
        EXPECT_FALSE(built->first.edges().empty());
      }
      EXPECT_EQ(built->first, built->second);
    }
  }
}

}  // namespace
}  // namespace nuvaro::store
