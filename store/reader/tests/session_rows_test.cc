/*
 * Checks how stored rows become sessions, segments and action items. The tests write rows through
 * the fixture's helpers or plain SQL, including values no enum knows, then read them back through
 * a reader and compare whole values. Two outcomes for bad values are kept apart: a segment with an
 * undecodable source or role is left out, whereas an action item stays and falls back to defaults.
 * Speaker records and topics also have to survive separator characters within their own text.
 */
#include "store/reader/session_rows.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/sql/connection.h"
#include "store/reader/store_reader.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using core::RememberedVoiceMark;
using core::SpeakerNameShown;
using core::SpeakerRole;
using testing::dateAt;
using testing::valueOf;

class SessionRowsTest : public testing::ReaderTest {
 protected:
  // Reads one session through the set-based lookup with a new reader, so it sees what the test has
  // written so far. If the id is missing, the check records a failure and the operator[] below
  // returns a default session, letting the test go on.
  core::Session session(const std::string& id) {
    auto found = valueOf(openReader().sessions(std::set<std::string>{id}));
    EXPECT_EQ(found.count(id), 1u) << id;
    return found[id];
  }
};

TEST_F(SessionRowsTest, SessionWithoutSegments) {
  // With no end time stored, the end falls back to the start, as the check on endedAt shows.
  addSession({.id = "s1", .startedAt = 1'000'500, .bundleID = "com.example.app"});
  auto s = session("s1");
  EXPECT_EQ(s.segmentCount, 0);
  EXPECT_TRUE(s.speakerRoles.empty());
  EXPECT_TRUE(s.speakerKeys.empty());
  EXPECT_FALSE(s.firstWindowTitle);
  EXPECT_FALSE(s.primaryApp);  // a bundle id without a name is no application
  EXPECT_EQ(s.startedAt, dateAt(1'000'500));
  EXPECT_EQ(s.endedAt, s.startedAt);
  EXPECT_TRUE(s.topics.empty());
  EXPECT_FALSE(s.hasEnrichmentFailed);
}

TEST_F(SessionRowsTest, SessionAggregatesItsSegmentsTopicsAndFields) {
  // The stored end of 9000 must win over the last segment's 5500. An enrichmentFailed of 2 must
  // count as failed, so the flag is not limited to the value 1.
  addSession({.id = "s1", .startedAt = 1000, .endedAt = 9000, .bundleID = "com.example.zoom", .appName = "Zoom",
              .title = "Weekly", .summary = "", .counterpart = "Aoki", .enrichmentFailed = 2});
  // Inserted out of time order: the first window comes from the earliest start, then the lowest seq.
  addSegment({.id = "g3", .sessionID = "s1", .startedAt = 3000, .endedAt = 3500, .role = "remote",
              .windowTitle = "Later", .speakerID = "remote-2"});
  addSegment({.id = "g1", .sessionID = "s1", .startedAt = 1000, .endedAt = 1500, .role = "self", .windowTitle = "First"});
  // Starts together with g1 at 1000, so time alone cannot decide which of the two is first; g1 was
  // inserted earlier.
  addSegment({.id = "g2", .sessionID = "s1", .startedAt = 1000, .endedAt = 1600, .role = "unknown"});
  // "chorus" is no known role and g5 has none at all. Both still count as segments but add nothing
  // to the roles or keys.
  addSegment({.id = "g4", .sessionID = "s1", .startedAt = 4000, .endedAt = 4500, .role = "chorus"});
  addSegment({.id = "g5", .sessionID = "s1", .startedAt = 5000, .endedAt = 5500, .role = std::nullopt});
  // Belongs to no session, so it must not raise the count to 6 or pull the first window to time 0.
  addSegment({.id = "other", .sessionID = std::nullopt, .startedAt = 0, .endedAt = 1});
  addTopic("s1", "予算");
  // An empty topic is dropped, leaving two of the three.
  addTopic("s1", "");
  addTopic("s1", "採用");

  auto s = session("s1");
  EXPECT_EQ(s.endedAt, dateAt(9000));
  EXPECT_EQ(s.primaryApp, (core::AppIdentity{"com.example.zoom", "Zoom"}));
  EXPECT_EQ(s.segmentCount, 5);
  EXPECT_EQ(s.speakerRoles, (std::set<SpeakerRole>{SpeakerRole::user, SpeakerRole::remote, SpeakerRole::unknown}));
  // A segment can give two keys: g3 alone supplies "remote" from its role and "remote-2" from its
  // speaker id. The unknown role gives none.
  EXPECT_EQ(s.speakerKeys, (core::SpeakerKeySet{"self", "remote", "remote-2"}));
  EXPECT_EQ(s.firstWindowTitle, "First");
  EXPECT_EQ(s.title, "Weekly");
  EXPECT_EQ(s.summary, "");
  EXPECT_EQ(s.counterpart, "Aoki");
  EXPECT_TRUE(s.hasEnrichmentFailed);
  EXPECT_EQ(s.topics, (std::vector<std::string>{"予算", "採用"}));
}

TEST_F(SessionRowsTest, PackedSpeakerRecords) {
  addSession({.id = "s1", .startedAt = 0});
  addSegment({.id = "g1", .sessionID = "s1", .startedAt = 0, .endedAt = 1});
  // The name set by the user wins over the automatic one and is shown as written, but the segment
  // that the automatic name came from is still reported as "g1".
  addSpeaker({.sessionID = "s1", .key = "remote-1", .autoName = "佐藤", .autoSource = "introduction",
              .autoSegmentID = "g1", .userName = "Sato Ken", .isUserSet = 1});
  // An automatic name is shown with the suffix "さん", so "鈴木" becomes "鈴木さん".
  addSpeaker({.sessionID = "s1", .key = "remote-2", .autoName = "鈴木", .autoSource = "reference"});
  // A name whose source is the voice also yields a remembered-voice mark, an empty one here
  // because no voice id or state is stored.
  addSpeaker({.sessionID = "s1", .key = "remote-3", .autoName = "高橋", .autoSource = "voice"});
  // Has only a merge target, so it appears in the merge map and in neither of the other two.
  addSpeaker({.sessionID = "s1", .key = "remote-4", .mergedInto = "remote-1"});
  // The unknown source "guess" hides the name, yet the voice id and state of the same record are
  // still read.
  addSpeaker({.sessionID = "s1", .key = "remote-5", .autoName = "田中", .autoSource = "guess",
              .voiceID = "V1", .voiceState = "ask"});
  // The unknown state "maybe" does not remove the record: it leaves a default mark under the key.
  addSpeaker({.sessionID = "s1", .key = "remote-6", .voiceState = "maybe"});
  // An empty automatic name counts as no name, even with a valid source.
  addSpeaker({.sessionID = "s1", .key = "remote-7", .autoName = "", .autoSource = "introduction"});
  // Separator characters and the packing escape inside stored texts keep their records whole.
  addSpeaker({.sessionID = "s1", .key = "remote-8", .userName = "A\x1E" "B\x1F" "C\x1B" "1D\x1B", .isUserSet = 1,
              .mergedInto = "x\x1Fy", .voiceID = "\x1E", .voiceState = "declined"});

  auto s = session("s1");
  // Four of the eight records have a name to show. Since the maps are compared whole, a stray
  // entry for remote-4 to remote-7 would fail as well.
  EXPECT_EQ(s.speakerNames, (core::SpeakerNameMap{
                                {"remote-1", SpeakerNameShown{"Sato Ken", SpeakerNameShown::Source::user, "g1"}},
                                {"remote-2", SpeakerNameShown{"鈴木さん", SpeakerNameShown::Source::reference, {}}},
                                {"remote-3", SpeakerNameShown{"高橋さん", SpeakerNameShown::Source::voice, {}}},
                                {"remote-8", SpeakerNameShown{"A\x1E" "B\x1F" "C\x1B" "1D\x1B",
                                                              SpeakerNameShown::Source::user, {}}},
                            }));
  EXPECT_EQ(s.mergedSpeakerKeys, (core::SpeakerMergeMap{{"remote-4", "remote-1"}, {"remote-8", "x\x1Fy"}}));
  EXPECT_EQ(s.rememberedVoices,
            (core::RememberedVoiceMap{
                {"remote-3", RememberedVoiceMark{}},
                {"remote-5", RememberedVoiceMark{"V1", RememberedVoiceMark::State::ask}},
                {"remote-6", RememberedVoiceMark{}},
                {"remote-8", RememberedVoiceMark{"\x1E", RememberedVoiceMark::State::declined}},
            }));
}

TEST_F(SessionRowsTest, TopicHoldingTheFieldSeparatorStaysOneTopic) {
  addSession({.id = "s1", .startedAt = 0});
  // The literal is split because a hex escape takes all the hex digits that follow, and "b" is
  // one: joined, it would be read as \x1Fb instead of the separator and a letter.
  addTopic("s1", "a\x1F" "b");
  addTopic("s1", "c");
  EXPECT_EQ(session("s1").topics, (std::vector<std::string>{"a\x1F" "b", "c"}));
}

TEST_F(SessionRowsTest, SessionsByIDSkipsMissingOnesAndReadsLongLists) {
  // "gone" is never inserted, so 1,201 ids are asked for and 1,200 sessions must come back.
  std::set<std::string> ids = {"gone"};
  for (int i = 0; i < 1200; ++i) ids.insert(std::string("s").append(std::to_string(i)));
  // All 1,200 rows are inserted within one write call, and the first failing insert ends it with
  // its error. Session "s777" starts at 777, which is checked below to show that rows and ids stay
  // matched.
  auto written = store_->write([](platform::Connection& connection) -> std::expected<void, platform::SqlError> {
    for (int i = 0; i < 1200; ++i) {
      if (auto ran = connection.run("INSERT INTO sessions (id, started_at) VALUES (?, ?)", std::string("s").append(std::to_string(i)), i);
          !ran) {
        return ran;
      }
    }
    return {};
  });
  ASSERT_TRUE(written);
  auto reader = openReader();
  auto found = valueOf(reader.sessions(ids));
  EXPECT_EQ(found.size(), 1200u);
  EXPECT_FALSE(found.contains("gone"));
  EXPECT_EQ(found["s777"].startedAt, dateAt(777));

  // Unlike the map lookup, sessionsInOrder follows the list it is given: "s9" comes back twice,
  // "s1100" stays between the two, and "gone" leaves no gap.
  auto ordered = valueOf(reader.read([](platform::Connection& connection) {
    return sessionsInOrder(connection, {"s9", "gone", "s1100", "s9"});
  }));
  std::vector<std::string> orderedIDs;
  for (const auto& session : ordered) orderedIDs.push_back(session.id);
  EXPECT_EQ(orderedIDs, (std::vector<std::string>{"s9", "s1100", "s9"}));
}

TEST_F(SessionRowsTest, EmptyIDSetRunsNoStatement) {
  // A file without tables: any statement would fail.
  auto db = platform::Connection::open(folder_ / "bare.sqlite", platform::OpenMode::readWriteCreate);
  ASSERT_TRUE(db);
  auto reader = StoreReader::open(folder_ / "bare.sqlite");
  ASSERT_TRUE(reader);
  EXPECT_TRUE(valueOf(reader->sessions(std::set<std::string>{})).empty());
  // The counterpart to the line above: one id is enough to make a statement run and fail on the
  // missing table, so the empty set's success means the database was not queried.
  EXPECT_FALSE(reader->sessions(std::set<std::string>{"s1"}).has_value());
}

TEST_F(SessionRowsTest, SegmentRowsDecodeOrAreLeftOut) {
  addSession({.id = "s1", .startedAt = 0});
  addSegment({.id = "ok", .sessionID = "s1", .startedAt = 10, .endedAt = 20, .source = "system", .role = "remote",
              .text = "こんにちは", .bundleID = "b", .appName = "App", .windowTitle = "W", .speakerID = "remote-1",
              .confidence = 0.75, .voiceIsUser = 1});
  addSegment({.id = "no-name", .sessionID = "s1", .startedAt = 11, .endedAt = 20, .bundleID = "b"});
  // This row and the next two each break one column: an unknown source, a null role, and a role
  // that differs from "self" only in its capital letter. None of them may appear in the result.
  addSegment({.id = "bad-source", .sessionID = "s1", .startedAt = 12, .endedAt = 20, .source = "line-in"});
  addSegment({.id = "null-role", .sessionID = "s1", .startedAt = 13, .endedAt = 20, .role = std::nullopt});
  addSegment({.id = "bad-role", .sessionID = "s1", .startedAt = 14, .endedAt = 20, .role = "Self"});

  auto segments = valueOf(openReader().segments("s1"));
  ASSERT_EQ(segments.size(), 2u);
  // The whole segment is compared, so a column decoded into the wrong field would show. The stored
  // voiceIsUser of 1 does not reach the result, which holds nullopt.
  EXPECT_EQ(segments[0], (core::Segment{.id = "ok", .startedAt = dateAt(10), .endedAt = dateAt(20),
                                        .source = core::AudioSource::system, .speakerRole = SpeakerRole::remote,
                                        .text = "こんにちは", .app = core::AppIdentity{"b", "App"},
                                        .windowTitle = "W", .speakerID = "remote-1", .speakerConfidence = 0.75,
                                        .voiceIsUser = std::nullopt}));
  // A bundle id without an application name costs the segment its app but not its place in the
  // list.
  EXPECT_EQ(segments[1].id, "no-name");
  EXPECT_FALSE(segments[1].app);
  EXPECT_EQ(segments[1].speakerRole, SpeakerRole::user);
}

TEST_F(SessionRowsTest, ActionItemRowsDegradeToDefaults) {
  addSession({.id = "s1", .startedAt = 0});
  run("INSERT INTO action_items (id, session_id, text, status, segment_ids, owner, owner_speaker_key, due_text, due_at)"
      " VALUES ('a1', 's1', 'Send the deck', 'done', '[\"g1\",\"g2\"]', 'them', 'remote-1', '金曜', 1500)");
  // Status, segment ids and owner are all unreadable here, and must become open, an empty list and
  // me without an error.
  run("INSERT INTO action_items (id, session_id, text, status, segment_ids, owner)"
      " VALUES ('a2', 's1', 'Call', 'someday', 'not json', 'nobody')");
  auto reader = openReader();
  auto items = valueOf(reader.read([](platform::Connection& connection)
                                       -> std::expected<std::vector<core::ActionItem>, platform::SqlError> {
    auto statement = connection.prepare("SELECT * FROM action_items ORDER BY rowid");
    if (!statement) return std::unexpected(statement.error());
    std::vector<core::ActionItem> items;
    // The same prepared statement is run twice, first with segment ids and then without. Ordered
    // by rowid, the result is a1, a2, a1, a2.
    for (bool withSegments : {true, false}) {
      auto rows = statement->fetchAll([&](platform::Statement& row) { return actionItemFromRow(row, withSegments); });
      if (!rows) return std::unexpected(rows.error());
      items.insert(items.end(), rows->begin(), rows->end());
    }
    return items;
  }));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (core::ActionItem{"a1", "Send the deck", core::ActionStatus::done, {"g1", "g2"},
                                        core::ActionOwner::them, "remote-1", "金曜", dateAt(1500)}));
  EXPECT_EQ(items[1], (core::ActionItem{"a2", "Call", core::ActionStatus::open, {}, core::ActionOwner::me,
                                        std::nullopt, "", std::nullopt}));
  // Index 2 is a1 again, which stores two segment ids, so an empty list shows that the flag and
  // not the data left them out.
  EXPECT_TRUE(items[2].segmentIDs.empty());  // read without segments
}

}  // namespace
}  // namespace nuvaro::store
