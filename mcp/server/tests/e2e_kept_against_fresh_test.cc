// A server kept running against fresh ones: between its calls a random run
// of writes of every kind goes through the store's own writers (segments
// appended as the host records, an earlier segment, a new session, speakers
// renamed (to names notes hold, too), merged and named by their voice,
// sessions merged, split and deleted, counterparts renamed, session notes,
// translations, note links and folders, action items, an hour deleted,
// notes, memory items and a session's title changed), and after each write every reading tool's reply of the kept server is byte
// for byte the reply of a server started after the write ("now" aside).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/capture/segment.h"
#include "core/intelligence/deletion_targets.h"
#include "mcp/server/line_loop.h"
#include "mcp/server/mcp_server.h"
#include "mcp/server/tests/e2e_client.h"
#include "mcp/server/tests/server_fixtures.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/graph/graph_cache.h"
#include "store/kept/commit_mark.h"
#include "store/memory/brain_item_writes.h"
#include "store/memory/data_deletion.h"
#include "store/writer/capture_writes.h"
#include "store/writer/commitment_writes.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/link_suggestions.h"
#include "store/writer/note_folders.h"
#include "store/writer/note_writes.h"
#include "store/writer/segment_translations.h"
#include "store/writer/session_edits.h"
#include "store/writer/speaker_writes.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

// Sends identical calls to two server processes and compares their reply lines as text. A table of
// named writes, each drawing its rows with a seeded engine, changes the database between rounds.
// One test holds a long-running server against new ones, one holds servers that start from a cache
// file against servers that build, and the last looks at what a server makes with no call at all.
// The writes build on each other, so each round starts from the state the earlier ones left.
// Replies must be taken through the same helper, which blanks the one field that rightly differs.
struct Call {
  std::string tool;
  json arguments;
};

// The reply line of one call with the moment of the call pinned, in the
// structured copy and escaped inside the text copy.
std::string replyLine(Client& client, const Call& call) {
  // The optional backslashes let one pattern match "now":"..." and \"now\":\"...\" alike. The
  // value ends at the first quote or backslash, so the closing quote, escaped or not, stays in
  // place and the rest of the line is still compared byte for byte.
  static const std::regex now(R"re((\\?"now\\?":\\?")[^"\\]*)re");
  // The request id is the same for each call and server, since it comes back in the reply and
  // would otherwise make equal answers differ. One line is sent and one read, so calls must not
  // overlap on a client.
  client.send(json({{"jsonrpc", "2.0"},
                    {"id", 1},
                    {"method", "tools/call"},
                    {"params", {{"name", call.tool}, {"arguments", call.arguments}}}})
                  .dump());
  auto line = client.readLine();
  EXPECT_TRUE(line.has_value()) << call.tool;
  return line ? std::regex_replace(*line, now, "$1<now>") : "";
}

// Reads a string from the first item of a list reply. A reply without structured items, an empty
// list, a missing key and a value that is not a string all give "", so callers that need the value
// must check it.
std::string field(const json& reply, const std::string& key) {
  const json object = structuredContent(reply);
  if (!object.is_object() || !object.contains("items") || object["items"].empty()) return "";
  const json& item = object["items"][0];
  return item.contains(key) && item[key].is_string() ? item[key].get<std::string>() : "";
}

// The first column of the first row, or "".
std::string firstOf(const DataHome& home, const std::string& sql) {
  // Rows come as text with "|" between columns. With a single column there is no bar, find gives
  // npos and substr returns the whole row. Callers that pass the result to stoll need a number
  // there, as stoll throws on "".
  const auto rows = rowsOf(home, sql);
  return rows.empty() ? "" : rows[0].substr(0, rows[0].find('|'));
}

// One write through the store's writers, on rows drawn with the random
// engine.
struct Write {
  // Shown in the trace of a failure, so it should say what the write does. The pointer is kept
  // without a copy, which is fine for string literals.
  const char* what;
  std::function<void(const DataHome&, std::mt19937&)> run;
};

// Each write opens a store of its own, as a process beside the servers would, and lets go of it
// when the write returns. A failure to open is reported here and gives null, which most callers
// then assert on.
std::shared_ptr<store::Store> openStore(const DataHome& home) {
  auto store = store::Store::openInDataFolder(home.dataFolder());
  EXPECT_TRUE(store.has_value());
  return store ? *store : nullptr;
}

// A random row of `sql`'s rows ("" when none), split at "|".
std::vector<std::string> pickRow(const DataHome& home, std::mt19937& random, const std::string& sql) {
  const auto rows = rowsOf(home, sql);
  // No rows give an empty vector, not a vector with one empty column, so callers can tell by the
  // size. The early return is also needed for the draw below: size() - 1 would wrap around at
  // zero, and the distribution includes its upper bound.
  if (rows.empty()) return {};
  const std::string row = rows[std::uniform_int_distribution<std::size_t>(0, rows.size() - 1)(random)];
  std::vector<std::string> columns;
  // Splits at each bar: "Z1|spk1" gives "Z1" and "spk1", and two bars in a row give an empty
  // column. For the last column bar is npos, so substr runs to the end of the row. A selected
  // value must not hold a bar itself, or the column count changes.
  for (std::size_t start = 0;;) {
    const std::size_t bar = row.find('|', start);
    columns.push_back(row.substr(start, bar - start));
    if (bar == std::string::npos) return columns;
    start = bar + 1;
  }
}

// A segment said after (or before, `earlier`) the segments of `session`,
// by one of its speakers, through the capture writer with the session's
// primary application as it is, in place of the `replaced` segments.
void addSegment(const DataHome& home, std::mt19937& random, const std::string& session, bool earlier,
                const std::string& text = "スケジュールの続きを確認します、見積も",
                const std::vector<std::string>& replaced = {}) {
  // Drawn per segment, not per speaker, so someone who spoke more is drawn more often. COALESCE
  // turns a missing speaker id into "", which keeps three columns in the row.
  const auto speaker = pickRow(home, random,
                               "SELECT speaker_role, COALESCE(speaker_id, ''), source FROM transcript_segments WHERE "
                               "session_id = '" + session + "'");
  const auto bounds = rowsOf(home, "SELECT MIN(started_at), MAX(ended_at) FROM transcript_segments WHERE session_id = '" +
                                       session + "'");
  const auto app = rowsOf(home, "SELECT primary_app_bundle_id, primary_app_name FROM sessions WHERE id = '" + session +
                                    "' AND primary_app_bundle_id IS NOT NULL AND primary_app_name IS NOT NULL");
  // Fails for a session without segments, which has no speaker to draw and no bounds to place the
  // new segment by.
  ASSERT_EQ(speaker.size(), 3u);
  ASSERT_EQ(bounds.size(), 1u);
  // With segments from 1000000 to 1090000, an earlier segment starts at 970000 and a later one at
  // 1092000. Each lasts 2500 ms, so the earlier one ends well before the old first line and
  // becomes the new first.
  const std::int64_t at = earlier ? std::stoll(bounds[0].substr(0, bounds[0].find('|'))) - 30000
                                  : std::stoll(bounds[0].substr(bounds[0].find('|') + 1)) + 2000;
  core::Segment segment;
  // A random id keeps repeated writes in one run from colliding with each other or with the
  // fixture's rows.
  segment.id = "kept-fresh-" + platform::UUID::random().text();
  segment.startedAt = platform::dateFromMillisecondsSince1970(at);
  segment.endedAt = platform::dateFromMillisecondsSince1970(at + 2500);
  segment.source = core::audioSourceFromRawValue(speaker[2]).value_or(core::AudioSource::system);
  segment.speakerRole = platform::caseForRawValue(core::kSpeakerRoleRawValues, speaker[0]).value_or(core::SpeakerRole::remote);
  // An empty text stood for NULL in the query, so the id is left unset and not stored as "".
  if (!speaker[1].empty()) segment.speakerID = speaker[1];
  // The default text holds both スケジュール and 見積, terms the compared calls search and count, so an
  // append changes their replies and not just the session's length.
  segment.text = text;
  std::optional<core::AppIdentity> primary;
  if (!app.empty()) {
    // The row is "bundle id|name", for example "us.zoom.xos|zoom.us", cut at its first bar. The
    // query lets through only rows with both parts, so neither can be a missing value here.
    const std::string& row = app[0];
    primary = core::AppIdentity{row.substr(0, row.find('|')), row.substr(row.find('|') + 1)};
  }
  auto store = openStore(home);
  ASSERT_NE(store, nullptr);
  // The false goes with a session that already exists; the writes that begin a session pass true
  // along with a new id.
  ASSERT_TRUE(store::saveCapture(*store, segment, session, false, primary, replaced).has_value());
}

// The first segment of a new meeting, ten minutes after the last segment,
// by the speaker "remote-1".
core::Segment meetingStart(const DataHome& home, std::string text) {
  core::Segment segment;
  segment.id = "kept-fresh-" + platform::UUID::random().text();
  // Measured from the last segment of the whole store, not of one session, so the new meeting
  // starts after everything recorded so far.
  segment.startedAt = platform::dateFromMillisecondsSince1970(
      std::stoll(firstOf(home, "SELECT MAX(ended_at) FROM transcript_segments")) + 600000);
  segment.endedAt = segment.startedAt + 3;
  segment.source = core::AudioSource::system;
  segment.speakerRole = core::SpeakerRole::remote;
  segment.speakerID = "remote-1";
  segment.text = std::move(text);
  return segment;
}

// Evaluated at each write, so after a new session has been added or the newest deleted it names
// whichever is newest then.
const std::string kNewestSession = "SELECT id FROM sessions ORDER BY started_at DESC LIMIT 1";
// Sessions with at least one speaker other than "self" who is not merged away and has a name,
// given by the user or automatically. Only such a speaker puts a person's name at stake when
// segments are added.
const std::string kNamedSession =
    "SELECT DISTINCT session_id FROM session_speakers WHERE speaker_key <> 'self' AND merged_into IS NULL AND "
    "COALESCE(user_name, auto_name) IS NOT NULL";

std::vector<Write> writes() {
  // The first entry must stay the append to the newest session: the first test draws index 0 on
  // purpose for its extra appends. A write that needs rows asserts that they are there, while one
  // whose rows may rightly be absent, such as a merged speaker, returns without writing.
  return {
      {"a segment appended to the newest session",
       [](const DataHome& home, std::mt19937& random) { addSegment(home, random, firstOf(home, kNewestSession), false); }},
      {"a segment appended to a session with a named speaker",
       [](const DataHome& home, std::mt19937& random) {
         const auto session = pickRow(home, random, kNamedSession);
         ASSERT_FALSE(session.empty());
         addSegment(home, random, session[0], false);
       }},
      {"an earlier segment of a session with a named speaker",
       [](const DataHome& home, std::mt19937& random) {
         // The segment goes before the session's first line. If the speaker drawn is the named
         // one, the first words that stand for that person change as well.
         const auto session = pickRow(home, random, kNamedSession);
         ASSERT_FALSE(session.empty());
         addSegment(home, random, session[0], true);
       }},
      {"a segment's text corrected: a new segment in place of the newest",
       [](const DataHome& home, std::mt19937& random) {
         // Newest by seq, not by time. After the write of an earlier segment, the row taken here
         // may therefore be the first line of its session.
         const auto newest = rowsOf(home, "SELECT session_id, id FROM transcript_segments WHERE session_id IS NOT NULL "
                                          "ORDER BY seq DESC LIMIT 1");
         ASSERT_EQ(newest.size(), 1u);
         const std::string& row = newest[0];
         // Both texts end in 見積, a term the calls look for: once it is the whole text, once it
         // stands behind other words. The old segment's words must vanish from the replies at the
         // same time.
         const std::string text = random() % 2 == 0 ? "見積" : "その件は確認した見積";
         addSegment(home, random, row.substr(0, row.find('|')), false, text, {row.substr(row.find('|') + 1)});
       }},
      {"a new session",
       [](const DataHome& home, std::mt19937&) {
         const core::Segment segment = meetingStart(home, "新しい打ち合わせのスケジュールです");
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // A random session id with true begins the session together with its first segment, so
         // there is never a moment with a session that has no line.
         ASSERT_TRUE(store::saveCapture(*store, segment, platform::UUID::random().text(), true,
                                        core::AppIdentity{"us.zoom.xos", "zoom.us"})
                         .has_value());
       }},
      {"a new session whose speaker is then named",
       [](const DataHome& home, std::mt19937& random) {
         const std::string session = platform::UUID::random().text();
         const core::Segment segment = meetingStart(home, "はじめまして、見積の件です");
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The capture comes first and the name second, so a server may meet the speaker unnamed
         // in between. The write after this one takes the opposite order.
         ASSERT_TRUE(store::saveCapture(*store, segment, session, true, core::AppIdentity{"us.zoom.xos", "zoom.us"})
                         .has_value());
         // A name the store knows from other sessions, or a new one.
         const auto known = pickRow(home, random,
                                    "SELECT COALESCE(user_name, auto_name) FROM session_speakers WHERE speaker_key <> "
                                    "'self' AND COALESCE(user_name, auto_name) IS NOT NULL");
         // A known name makes one person appear in two sessions, so existing nodes change. A new
         // one starts with 新顔, the name one of the graph calls asks for. The coin is tossed before
         // known is looked at, so the engine advances equally in both cases.
         const std::string name = random() % 2 == 0 && !known.empty() ? known[0] : "新顔 " + std::to_string(random() % 1000);
         ASSERT_TRUE(store::setSpeakerUserName(*store, "remote-1", session, name).has_value());
       }},
      {"the first line of a speaker named in the newest session",
       [](const DataHome& home, std::mt19937& random) {
         const std::string session = firstOf(home, kNewestSession);
         // Gives keys from remote-100 to remote-999, which keeps clear of the "remote-1" that new
         // meetings use.
         const std::string key = "remote-" + std::to_string(100 + random() % 900);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The name is stored while the speaker has not said a word in the session. The segment
         // saved below is what makes the speaker present, so a server that follows only changes to
         // names would miss it.
         ASSERT_TRUE(store::setSpeakerUserName(*store, key, session, "途中参加 " + key).has_value());
         core::Segment segment;
         segment.id = "kept-fresh-" + platform::UUID::random().text();
         // Two seconds after this session's own last segment, so the line follows what was said
         // there.
         segment.startedAt = platform::dateFromMillisecondsSince1970(
             std::stoll(firstOf(home, "SELECT MAX(ended_at) FROM transcript_segments WHERE session_id = '" + session +
                                          "'")) + 2000);
         segment.endedAt = segment.startedAt + 2500;
         segment.source = core::AudioSource::system;
         segment.speakerRole = core::SpeakerRole::remote;
         segment.speakerID = key;
         segment.text = "遅れて失礼します";
         const auto app = rowsOf(home, "SELECT primary_app_bundle_id, primary_app_name FROM sessions WHERE id = '" +
                                           session + "' AND primary_app_bundle_id IS NOT NULL AND primary_app_name IS NOT NULL");
         std::optional<core::AppIdentity> primary;
         if (!app.empty()) primary = core::AppIdentity{app[0].substr(0, app[0].find('|')), app[0].substr(app[0].find('|') + 1)};
         ASSERT_TRUE(store::saveCapture(*store, segment, session, false, primary).has_value());
       }},
      {"a speaker renamed",
       [](const DataHome& home, std::mt19937& random) {
         // Rows of merged speakers can be drawn too: their new name must then have the same
         // effect, or none, on both servers.
         const auto speaker = pickRow(home, random,
                                      "SELECT session_id, speaker_key FROM session_speakers WHERE speaker_key <> 'self'");
         ASSERT_EQ(speaker.size(), 2u);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         const std::string name = "改名 " + std::to_string(random() % 1000);
         // The query gives session then key, while the writer takes key, session, name; hence the
         // swapped indexes. The same holds for the other speaker writes.
         ASSERT_TRUE(store::setSpeakerUserName(*store, speaker[1], speaker[0], name).has_value());
       }},
      {"a speaker of an earlier session named as a note names them at its counterpart",
       [](const DataHome& home, std::mt19937& random) {
         const auto speaker = pickRow(home, random,
                                      "SELECT s.id, s.counterpart, ss.speaker_key FROM sessions s JOIN session_speakers "
                                      "ss ON ss.session_id = s.id WHERE s.counterpart IS NOT NULL AND ss.speaker_key <> "
                                      "'self' AND ss.merged_into IS NULL AND s.started_at < (SELECT MAX(started_at) FROM "
                                      "sessions)");
         // The query leaves out the newest session, speakers merged away and sessions without a
         // counterpart. When nobody is left, nothing is written and the round only compares the
         // servers again.
         if (speaker.size() != 3u) return;
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         const std::string name = "名寄せ" + std::to_string(random() % 100);
         const auto at = platform::dateFromMillisecondsSince1970(
             std::stoll(firstOf(home, "SELECT MAX(updated_at) FROM notes")) + 1000);
         // The text has the form "counterpart の name さん", so it names the person beside the
         // counterpart before any speaker carries that name. The time is a second after the latest
         // change to a note.
         ASSERT_TRUE(store::createNote(*store, platform::UUID::random(), "名寄せのメモ",
                                       speaker[1] + "の" + name + "さんと見積の件", at, std::nullopt)
                         .has_value());
         // The server takes the note in before the name comes, so that the
         // name is looked for in the notes when its graph follows it.
         std::this_thread::sleep_for(std::chrono::milliseconds(300));
         // Only now do speaker and note share a name. The change touches the speaker's row alone,
         // yet what a server has drawn from the note may have to change with it.
         ASSERT_TRUE(store::setSpeakerUserName(*store, speaker[2], speaker[0], name).has_value());
       }},
      {"two sessions merged",
       [](const DataHome& home, std::mt19937& random) {
         // Two sessions one after the other, the second moved to ten
         // minutes after the first ends, so that both start on one day.
         const auto pair = pickRow(
             home, random,
             "SELECT a.id, b.id, a.ended_at + 600000 - b.started_at FROM sessions a JOIN sessions b ON b.started_at = "
             "(SELECT MIN(started_at) FROM sessions WHERE started_at > a.started_at) WHERE a.ended_at - a.started_at < "
             "3600000 AND b.ended_at - b.started_at < 3600000 AND time(a.started_at / 1000, 'unixepoch', '+9 hours') < "
             "'20:00' AND b.started_at > a.ended_at");
         // The third column is the shift for the second session. If the first ends at 1000000 and
         // the second starts at 5000000, it is -3400000 and the second then starts at 1600000. The
         // query's limits keep both on one Tokyo day: a start before 20:00, under an hour each and
         // ten minutes between put the end before 22:10.
         ASSERT_EQ(pair.size(), 3u);
         const std::string& shift = pair[2];
         // Segments and session row move by the same amount, so the lines stay inside their
         // session. A negative shift reads as "started_at + -3400000", which SQL accepts.
         home.execute("UPDATE transcript_segments SET started_at = started_at + " + shift + ", ended_at = ended_at + " +
                      shift + " WHERE session_id = '" + pair[1] + "'; UPDATE sessions SET started_at = started_at + " +
                      shift + ", ended_at = ended_at + " + shift + " WHERE id = '" + pair[1] + "'");
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         const std::vector<std::string> ids{pair[0], pair[1]};
         // The calendar must be Tokyo's, as the query above judged the time of day with nine hours
         // added. The ids are given in order of time.
         ASSERT_TRUE(store::mergeSessions(*store, ids, true, *platform::Calendar::inTimeZone("Asia/Tokyo")).has_value());
       }},
      {"a session deleted",
       [](const DataHome& home, std::mt19937& random) {
         const auto session = pickRow(home, random, "SELECT id FROM sessions");
         ASSERT_FALSE(session.empty());
         ASSERT_TRUE(store::deleteData(openStore(home), core::DeletionTarget::session(session[0])).has_value());
       }},
      {"a note changed",
       [](const DataHome& home, std::mt19937& random) {
         const auto note = pickRow(home, random, "SELECT id, updated_at FROM notes WHERE kind = 'note'");
         ASSERT_EQ(note.size(), 2u);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The update is made on the note's stored updated_at and stamped a minute later, so the
         // row's time moves forward.
         const auto revision = platform::dateFromMillisecondsSince1970(std::stoll(note[1]));
         ASSERT_TRUE(store::updateNote(*store, *platform::UUID::parse(note[0]), "書き直したメモ",
                                       "スケジュールと見積の書き直し", revision, revision + 60, std::nullopt)
                         .has_value());
       }},
      {"a note added",
       [](const DataHome& home, std::mt19937&) {
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // A second after the latest change to any note, which puts the new note ahead of the
         // others by time whatever the real clock says.
         const auto at = platform::dateFromMillisecondsSince1970(std::stoll(firstOf(home, "SELECT MAX(updated_at) FROM notes")) + 1000);
         ASSERT_TRUE(store::createNote(*store, platform::UUID::random(), "新しいメモ", "見積のスケジュールを確認", at,
                                       std::nullopt)
                         .has_value());
       }},
      {"a note deleted",
       [](const DataHome& home, std::mt19937& random) {
         const auto note = pickRow(home, random, "SELECT id FROM notes");
         ASSERT_FALSE(note.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::deleteNote(*store, *platform::UUID::parse(note[0])).has_value());
       }},
      {"a memory item forgotten",
       [](const DataHome& home, std::mt19937& random) {
         // Only an active item can be drawn, so the write changes something even when earlier
         // rounds have already forgotten others.
         const auto item = pickRow(home, random, "SELECT id FROM brain_items WHERE status = 'active'");
         ASSERT_FALSE(item.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         const auto now = platform::dateFromMillisecondsSince1970(
             std::stoll(firstOf(home, "SELECT MAX(updated_at) FROM brain_items")) + 1000);
         ASSERT_TRUE(store::forgetBrainItem(*store, *platform::UUID::parse(item[0]), std::nullopt, now).has_value());
       }},
      {"a recording split",
       [](const DataHome& home, std::mt19937& random) {
         // At a segment said after the session's first, often one of a
         // named speaker's first line.
         const auto at = pickRow(home, random,
                                 "SELECT t.session_id, t.id FROM transcript_segments t WHERE EXISTS (SELECT 1 FROM "
                                 "transcript_segments e WHERE e.session_id = t.session_id AND e.started_at < "
                                 "t.started_at) AND (t.id IN (SELECT auto_segment_id FROM session_speakers) OR "
                                 "abs(random()) % 3 = 0)");
         // Segments with an earlier one in their session qualify, so both parts of the split hold
         // at least one line. Those that a speaker's row points to as auto_segment_id are all in;
         // the others get in with a chance of one in three.
         ASSERT_EQ(at.size(), 2u);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::splitSession(*store, at[0], at[1], false).has_value());
       }},
      {"a speaker merged into another",
       [](const DataHome& home, std::mt19937& random) {
         // Draws two different remote speakers of one session. Left out are a first one that
         // others are already merged into and a second one that is itself merged away, so merges
         // never form a chain.
         const auto pair = pickRow(home, random,
                                   "SELECT a.session_id, a.speaker_id, b.speaker_id FROM (SELECT DISTINCT session_id, "
                                   "speaker_id FROM transcript_segments WHERE speaker_id LIKE 'remote-%') a JOIN (SELECT "
                                   "DISTINCT session_id, speaker_id FROM transcript_segments WHERE speaker_id LIKE "
                                   "'remote-%') b ON b.session_id = a.session_id AND b.speaker_id <> a.speaker_id WHERE "
                                   "NOT EXISTS (SELECT 1 FROM session_speakers m WHERE m.session_id = a.session_id AND "
                                   "(m.merged_into = a.speaker_id OR (m.speaker_key = b.speaker_id AND m.merged_into IS "
                                   "NOT NULL)))");
         if (pair.size() != 3u) return;
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The order is the speaker to merge, the session, and the speaker to merge into. With one
         // remote speaker per session there is no pair, and the write is left out.
         ASSERT_TRUE(store::mergeSpeaker(*store, pair[1], pair[0], pair[2]).has_value());
       }},
      {"a merged speaker shown as itself again",
       [](const DataHome& home, std::mt19937& random) {
         const auto merged = pickRow(home, random,
                                     "SELECT session_id, speaker_key FROM session_speakers WHERE merged_into IS NOT NULL");
         // Needs a merge that is still in place, so whether it writes depends on the random order.
         // Without one, both servers are simply asked again.
         if (merged.size() != 2u) return;
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::unmergeSpeaker(*store, merged[1], merged[0]).has_value());
       }},
      {"a remembered voice names a speaker",
       [](const DataHome& home, std::mt19937& random) {
         // DISTINCT gives each speaker of a session the same chance however much they said. The
         // speaker needs no name yet, so this can name someone for the first time.
         const auto speaker = pickRow(home, random,
                                      "SELECT DISTINCT session_id, speaker_id FROM transcript_segments WHERE speaker_id "
                                      "LIKE 'remote-%'");
         ASSERT_EQ(speaker.size(), 2u);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::applyRememberedVoice(*store, store::RememberedVoiceMatch::automatic("声の主 " +
                                                                                                std::to_string(random() % 100)),
                                                 platform::UUID::random().text(), speaker[1], speaker[0])
                         .has_value());
       }},
      {"a counterpart renamed",
       [](const DataHome& home, std::mt19937& random) {
         const auto counterpart = pickRow(home, random, "SELECT DISTINCT counterpart FROM sessions WHERE counterpart IS NOT NULL");
         ASSERT_EQ(counterpart.size(), 1u);
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The calls keep asking for the counterpart by the name it had at the start. Once that
         // one is renamed, both servers must agree on what the old name finds.
         ASSERT_TRUE(store::renameCounterpart(*store, counterpart[0], counterpart[0] + " 改").has_value());
       }},
      {"a session's note written",
       [](const DataHome& home, std::mt19937& random) {
         const auto session = pickRow(home, random, "SELECT id FROM sessions");
         ASSERT_FALSE(session.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The text holds both 見積 and スケジュール, so a session can be found by its note even where its
         // segments lack the terms.
         ASSERT_TRUE(store::updateSessionNote(*store, "見積の書き直しとスケジュールのメモ", session[0], std::nullopt).has_value());
       }},
      {"a segment translated",
       [](const DataHome& home, std::mt19937& random) {
         const auto segment = pickRow(home, random, "SELECT id FROM transcript_segments");
         ASSERT_FALSE(segment.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // The translation contains "the", a term that nuvaro_count is asked for, while the
         // segment's own text stays as it was.
         const std::vector<store::SegmentTranslation> translations{{segment[0], "The schedule and the estimate."}};
         ASSERT_TRUE(store::saveSegmentTranslation(*store, translations, testing::kNow).has_value());
       }},
      {"a note linked to a session",
       [](const DataHome& home, std::mt19937& random) {
         const auto note = pickRow(home, random, "SELECT id FROM notes");
         const auto session = pickRow(home, random, "SELECT id FROM sessions");
         ASSERT_FALSE(note.empty());
         ASSERT_FALSE(session.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         // Note and session are drawn apart, so the pair may be linked already; the writer must
         // succeed then too.
         ASSERT_TRUE(store::linkNoteToSession(*store, *platform::UUID::parse(note[0]), session[0], std::nullopt).has_value());
       }},
      {"a note unlinked from a session",
       [](const DataHome& home, std::mt19937& random) {
         // Drawn from the links themselves, so what is removed exists. Deleted notes and sessions
         // may have left none.
         const auto link = pickRow(home, random, "SELECT note_id, session_id FROM note_links");
         if (link.size() != 2u) return;
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::unlinkNoteFromSession(*store, *platform::UUID::parse(link[0]), link[1]).has_value());
       }},
      {"a note filed into a new folder",
       [](const DataHome& home, std::mt19937& random) {
         const auto note = pickRow(home, random, "SELECT id FROM notes");
         ASSERT_FALSE(note.empty());
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         const platform::UUID folder = platform::UUID::random();
         // The folder must exist before a note can be moved into it, so the order of these two
         // writes matters. Its random id makes each round file into a different folder.
         ASSERT_TRUE(store::createFolder(*store, folder, "棚 " + std::to_string(random() % 1000), testing::kNow).has_value());
         ASSERT_TRUE(store::moveNote(*store, *platform::UUID::parse(note[0]), folder).has_value());
       }},
      {"an action item done",
       [](const DataHome& home, std::mt19937& random) {
         // Each run of this write uses up one open item, and deletions may remove others, so none
         // being left is no failure.
         const auto item = pickRow(home, random, "SELECT id FROM action_items WHERE status = 'open'");
         if (item.empty()) return;
         auto store = openStore(home);
         ASSERT_NE(store, nullptr);
         ASSERT_TRUE(store::setActionItemStatus(*store, item[0], core::ActionStatus::done).has_value());
       }},
      {"an hour of recordings deleted",
       [](const DataHome& home, std::mt19937& random) {
         const auto segment = pickRow(home, random, "SELECT started_at FROM transcript_segments");
         ASSERT_FALSE(segment.empty());
         // The hour begins at a segment's own start, so there is something to delete. It may take
         // a whole session, part of one, or parts of several.
         const platform::Date start = platform::dateFromMillisecondsSince1970(std::stoll(segment[0]));
         ASSERT_TRUE(
             store::deleteData(openStore(home), core::DeletionTarget::interval({start, start + 3600})).has_value());
       }},
      {"a session retitled and its application renamed",
       [](const DataHome& home, std::mt19937& random) {
         const auto session = pickRow(home, random, "SELECT id FROM sessions");
         ASSERT_FALSE(session.empty());
         // Goes in as plain SQL and not through one of the store's writers, so the servers must
         // notice the change from the database itself.
         home.execute("UPDATE sessions SET title = '見積の再確認 " + std::to_string(random() % 1000) +
                      "', primary_app_name = 'Teams' WHERE id = '" + session[0] + "'");
       }},
      {"a memory item's statement changed",
       [](const DataHome& home, std::mt19937& random) {
         const auto item = pickRow(home, random, "SELECT id FROM brain_items WHERE status = 'active'");
         ASSERT_FALSE(item.empty());
         // Also plain SQL. updated_at moves by a single unit, so a server that looked only for a
         // clearly later time could miss it. The new text keeps 見積, which the memory calls search
         // for.
         home.execute("UPDATE brain_items SET statement = '見積は上長と決める（改）', updated_at = updated_at + 1 WHERE "
                      "id = '" + item[0] + "'");
       }},
  };
}

// The calls that read the connection graph: of the counterpart, of the node
// `nodeID`, of new names, and the timelines.
std::vector<Call> graphCalls(const std::string& counterpart, const std::string& nodeID) {
  // 新顔, 途中参加 and 名寄せ are the beginnings of names that the writes give, such as "新顔 417", so these
  // lookups start without a match and may gain candidates on the way. nodeID is the first item
  // connected to the counterpart, not the counterpart itself.
  return {
      {"nuvaro_get_connections", {{"name", counterpart}}},
      {"nuvaro_get_connections", {{"id", nodeID}}},
      {"nuvaro_get_connections", {{"name", "新顔"}}},
      {"nuvaro_get_connections", {{"name", "途中参加"}}},
      {"nuvaro_get_connections", {{"name", "名寄せ"}}},
      {"nuvaro_get_connection_timeline", {{"id", nodeID}}},
      {"nuvaro_get_connection_timeline", {{"id", "company:" + counterpart}}},
  };
}

// The seed of a run's random writes: NUVARO_KEPT_FRESH_SEED, to make a
// failing run again, else a random one.
unsigned writeSeed() {
  // Both tests that write at random take their seed here, so the variable applies to both. Its
  // value must be a number, as stoul throws on other text.
  const char* given = std::getenv("NUVARO_KEPT_FRESH_SEED");
  return given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
}

// Each of `count` writes once, in a random order.
std::vector<std::size_t> shuffledOrder(std::size_t count, std::mt19937& random) {
  // Filled with 0, 1, 2 and so on and then shuffled, so each index occurs exactly once whatever
  // the seed: three writes may come as 2, 0, 1.
  std::vector<std::size_t> order(count);
  for (std::size_t index = 0; index < count; ++index) order[index] = index;
  std::ranges::shuffle(order, random);
  return order;
}

// One process lives through the whole test and must carry its state across each write, while its
// counterpart is started anew in each round and knows nothing older. Both are asked the same
// calls, fixed before the first write, so a difference can only come from what the kept server
// held on to.
TEST(E2EKeptAgainstFreshTest, AfterEveryWriteTheKeptServerAnswersAsAFreshOne) {
  DataHome home;
  Client kept(home.path());
  kept.initialize();

  // The calls' ids come from the store as it is before any write; a call
  // whose record a write removed must then be refused alike.
  const json found = kept.call("nuvaro_search", {{"terms", {"スケジュール"}}});
  const json sessions = kept.call("nuvaro_list_sessions");
  const json events = kept.call("nuvaro_list_events");
  const json notes = kept.call("nuvaro_list_notes");
  const json memory = kept.call("nuvaro_list_brain_items");
  const std::string counterpart = field(sessions, "counterpart");
  const json connections = kept.call("nuvaro_get_connections", {{"name", counterpart}});
  ASSERT_FALSE(counterpart.empty());
  // Some calls are meant to find little or nothing, as an empty reply can go stale too when a
  // write brings the first match. The ids inside them are never renewed, even after their record
  // is deleted.
  std::vector<Call> calls = {
      {"nuvaro_search", {{"terms", {"スケジュール"}}}},
      {"nuvaro_search", {{"terms", {"見積"}}, {"counterpart", counterpart}}},
      {"nuvaro_search", {{"terms", {"見積"}}}},
      {"nuvaro_search", {{"terms", {"スケジュール", "見積"}}}},
      {"nuvaro_search", {{"terms", {"予算"}}, {"limit", 3}}},
      {"nuvaro_get_context", {{"segment_id", field(found, "segment_id")}}},
      {"nuvaro_get_session", {{"session_id", field(found, "session_id")}, {"include", {"summary", "segments"}}}},
      {"nuvaro_list_sessions", json::object()},
      {"nuvaro_list_action_items", {{"owner", "any"}}},
      {"nuvaro_list_events", json::object()},
      {"nuvaro_list_events", {{"name", field(events, "name")}}},
      {"nuvaro_count", {{"terms", {"スケジュール", "見積"}}}},
      {"nuvaro_count", {{"terms", {"スケジュール"}}}},
      {"nuvaro_count", {{"terms", {"the"}}}},
      {"nuvaro_count", {{"terms", {"します"}}}},
      {"nuvaro_search_notes", {{"terms", {"スケジュール"}}}},
      {"nuvaro_search_notes", {{"terms", {"見積"}}}},
      {"nuvaro_search_notes", {{"terms", {"書き"}}}},
      {"nuvaro_search_notes", {{"terms", {"皆無"}}}},
      {"nuvaro_list_notes", json::object()},
      {"nuvaro_get_note", {{"note_id", field(notes, "note_id")}}},
      {"nuvaro_get_attachment_text", {{"attachment_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}}},
      {"nuvaro_list_workflow_results", json::object()},
      {"nuvaro_look_up_brain", {{"task", "見積への返信を書く"}}},
      {"nuvaro_list_brain_items", {{"term", "見積"}}},
      {"nuvaro_list_brain_items", json::object()},
      {"nuvaro_get_brain_item", {{"brain_item_id", field(memory, "brain_item_id")}}},
  };
  // The graph calls are appended to the others, so each round also mixes them with calls that read
  // no graph.
  for (Call& call : graphCalls(counterpart, field(connections, "id"))) calls.push_back(std::move(call));
  // The kept server's state is made before the first write.
  for (const Call& call : calls) replyLine(kept, call);

  // Every kind of write once, in a random order, then more drawn at random;
  // the appends as often as the host makes them.
  // A failing run is made again with its seed in NUVARO_KEPT_FRESH_SEED.
  const unsigned seed = writeSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<Write> all = writes();
  std::vector<std::size_t> order = shuffledOrder(all.size(), random);
  for (int extra = 0; extra < 8; ++extra) {
    // Extras 0, 2, 4 and 6 are the append to the newest session, index 0; the odd ones are drawn
    // from the whole table, so some writes run a second time on a store already changed by them.
    order.push_back(extra % 2 == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(random));
  }

  bool idleAfterWrite = false;
  for (const std::size_t index : order) {
    const Write& write = all[index];
    SCOPED_TRACE(write.what);
    write.run(home, random);
    // An ASSERT inside the write returns only from its lambda. Without this check the loop would
    // go on comparing after a write that stopped halfway.
    if (::testing::Test::HasFatalFailure()) return;
    // Every other write, the kept server is left idle long enough for its
    // upkeep to bring its kept state up to date before the calls; else the
    // calls come at once, maybe while the upkeep is at work.
    idleAfterWrite = !idleAfterWrite;
    // The flag is flipped before it is read, so the first write is followed by the pause and the
    // second is not.
    if (idleAfterWrite) std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The fresh server builds: it does not start from a cache a server left.
    std::filesystem::remove(home.dataFolder() / store::kGraphCacheFileName);
    // Started after the write has finished, so it reads the database as it now is and its replies
    // can serve as the expected ones.
    Client fresh(home.path());
    fresh.initialize();
    // Each call in turn is the first one after a write: whichever state it
    // reads is then looked at on its own call's path.
    std::vector<Call> turn = calls;
    // Moves the starting point and keeps the cycle: five calls a to e with an offset of 2 run as
    // c, d, e, a, b. No call is lost, and the list itself stays in its first order for the next
    // round.
    std::rotate(turn.begin(), turn.begin() + static_cast<std::ptrdiff_t>(random() % turn.size()), turn.end());
    for (const Call& call : turn) {
      SCOPED_TRACE(call.tool + " " + call.arguments.dump());
      // The fresh server is asked first and its line kept, so a failure shows the kept server's
      // answer against it.
      const std::string expected = replyLine(fresh, call);
      EXPECT_EQ(replyLine(kept, call), expected);
    }
    EXPECT_EQ(fresh.finish(), 0);
  }
  EXPECT_EQ(kept.finish(), 0);
}

// A server that starts from the graph cache a server before it left, after
// writes made while no server ran, against one that builds: each write in
// a random order, the cached server of each turn leaving the cache for the
// next.
TEST(E2EKeptAgainstFreshTest, AServerStartingFromTheCacheAnswersAsOneThatBuilds) {
  // Here no server runs during a write. A cached server begins with a graph from before the write
  // and must bring it up to date from the database, which is why the cache file is handed on from
  // round to round.
  DataHome home;
  const std::filesystem::path cache = home.dataFolder() / store::kGraphCacheFileName;
  // In the same folder as the cache, so moving it there and back is a plain rename within one file
  // system.
  const std::filesystem::path aside = home.dataFolder() / "graph-cache-aside";
  std::vector<Call> calls;
  {
    Client first(home.path());
    first.initialize();
    const std::string counterpart = field(first.call("nuvaro_list_sessions"), "counterpart");
    ASSERT_FALSE(counterpart.empty());
    const json connections = first.call("nuvaro_get_connections", {{"name", counterpart}});
    calls = graphCalls(counterpart, field(connections, "id"));
    // The server must have ended before the file is looked at below, as the cache is only sure to
    // be there once it has closed.
    EXPECT_EQ(first.finish(), 0);  // leaves the cache as it goes
  }
  // Whole: a server reads it in place of a build.
  const auto file = store::databaseFileKey(home.database());
  // The key is taken once and used again after each round. That holds because the writes change
  // rows in the same database file and never put another file in its place.
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(store::readGraphCache(cache, *file).has_value());

  const unsigned seed = writeSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::vector<Write> all = writes();
  // Each write runs once, with no extras, as each round starts two servers.
  std::vector<std::size_t> order = shuffledOrder(all.size(), random);
  for (const std::size_t index : order) {
    const Write& write = all[index];
    SCOPED_TRACE(write.what);
    write.run(home, random);
    if (::testing::Test::HasFatalFailure()) return;
    // The building server runs with the cache put aside (and its own cache
    // replaced by the one put aside after it). A deletion takes the cache
    // along: the cached server then starts from the one the building
    // server leaves.
    const bool cacheLeft = std::filesystem::exists(cache);
    // Out of its usual place, the cache cannot be found by the next server, which therefore has to
    // build. Whether there is one is asked after the write, since a deletion may have removed it.
    if (cacheLeft) std::filesystem::rename(cache, aside);
    std::vector<std::string> expected;
    {
      Client built(home.path());
      built.initialize();
      // The replies are stored in the order of the calls, so they can be compared by index once
      // this server is gone.
      for (const Call& call : calls) expected.push_back(replyLine(built, call));
      EXPECT_EQ(built.finish(), 0);
    }
    // Comes after the building server has ended, as that leaves a cache of its own. The rename
    // replaces it with the older file, so the cached server starts from a graph made before the
    // write.
    if (cacheLeft) std::filesystem::rename(aside, cache);
    Client cached(home.path());
    cached.initialize();
    for (std::size_t call = 0; call < calls.size(); ++call) {
      SCOPED_TRACE(calls[call].tool + " " + calls[call].arguments.dump());
      EXPECT_EQ(replyLine(cached, calls[call]), expected[call]);
    }
    EXPECT_EQ(cached.finish(), 0);
    // A missing or unreadable cache would let the next round pass by building, without testing
    // anything. The assertion stops the test in that case.
    ASSERT_TRUE(store::readGraphCache(cache, *file).has_value());
  }
}

TEST(E2EKeptAgainstFreshTest, LeftAloneAfterInitializeAServerMakesTheGraphOnlyWhereOutsideToolsMayRead) {
  // The second fixture is the control: the same idle server must leave no file there, which shows
  // that the graph in the first case is not made regardless of the setting.
  for (const Fixture fixture : {Fixture::standard, Fixture::accessOff}) {
    SCOPED_TRACE(fixture == Fixture::standard ? "reading allowed" : "reading not allowed");
    DataHome home(fixture);
    const std::filesystem::path cache = home.dataFolder() / store::kGraphCacheFileName;
    Client idle(home.path());
    idle.initialize();
    // Made by the upkeep with no call at all: the cache it leaves tells.
    // Where nothing is to be made, well past the idle time is long enough.
    const auto waitFor = std::chrono::steady_clock::now() + (fixture == Fixture::standard
                                                                 ? std::chrono::milliseconds(20000)
                                                                 : 4 * MCPServer::kGraphWarmIdle);
    // With reading allowed the 20 seconds are only an upper limit, as the loop ends once the file
    // is there. With access off the full wait of four idle times passes, unless a file turns up
    // early and fails the check below. The steady clock keeps the limit right if the system time
    // changes.
    while (!std::filesystem::exists(cache) && std::chrono::steady_clock::now() < waitFor) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (fixture == Fixture::accessOff) {
      EXPECT_FALSE(std::filesystem::exists(cache));
      EXPECT_EQ(idle.finish(), 0);
      continue;
    }
    // Stops here if the deadline passed without a file, before the calls below could make the
    // graph themselves.
    ASSERT_TRUE(std::filesystem::is_regular_file(cache));
    // It answers as a server that builds at the call.
    const std::string counterpart = field(idle.call("nuvaro_list_sessions"), "counterpart");
    ASSERT_FALSE(counterpart.empty());
    const Call connections{"nuvaro_get_connections", {{"name", counterpart}}};
    const std::string made = replyLine(idle, connections);
    // The server ends before the cache is removed, because one that is closing may leave the file
    // again and the next server would then start from it.
    EXPECT_EQ(idle.finish(), 0);
    std::filesystem::remove(cache);
    Client building(home.path());
    building.initialize();
    // With no cache to start from, this server has to make the graph itself. Its line must equal
    // the one from the graph made while idle, apart from "now".
    EXPECT_EQ(replyLine(building, connections), made);
    EXPECT_EQ(building.finish(), 0);
  }
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
