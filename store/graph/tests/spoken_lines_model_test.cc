// The spoken-lines read against a plain model of its rule on many random
// small stores: per session started in the period and per resolved speaker
// key (merges followed one step), the earliest segment that is not the
// user's (equal times: the first written), kept when the key is a named,
// unmerged speaker other than "self".
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "store/graph/connection_reads.h"
#include "store/reader/tests/reader_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::SpeakerRow;
using testing::valueOf;
using Line = std::tuple<std::string, std::string, std::string>;  // session, name, segment

class SpokenLinesModelTest : public testing::ReaderTest {};

// Each round builds one small store, keeps the same rows in plain containers, derives the answer
// from those and compares it with the query. A mismatch ends the whole test, and the trace names
// the round.
TEST_F(SpokenLinesModelTest, TheReadMatchesTheRuleOnRandomStores) {
  // The standard fixes this generator's sequence and below() takes a plain remainder, so a failing
  // round comes back with the same data in every run.
  std::mt19937 random(20261227);
  auto below = [&](int count) { return static_cast<int>(random() % static_cast<unsigned>(count)); };
  const std::vector<std::string> keys{"self", "remote", "remote-1", "remote-2", "remote-3"};
  // Null, empty and all-blank names must yield no line, while " Sato " must come back trimmed.
  const std::vector<std::optional<std::string>> names{std::nullopt, "", "  ", "Tanaka", " Sato ", "Kim"};
  for (int store = 0; store < 150; ++store) {
    SCOPED_TRACE(store);
    run("DELETE FROM sessions");
    run("DELETE FROM transcript_segments");
    const int sessionCount = 1 + below(4);
    std::vector<std::int64_t> startedAt;
    std::map<std::pair<std::string, std::string>, SpeakerRow> speakers;
    struct Segment {
      std::string id;
      std::string session;
      std::int64_t at;
      std::optional<std::string> role;
      std::optional<std::string> speakerID;
    };
    std::vector<Segment> segments;
    for (int s = 0; s < sessionCount; ++s) {
      const std::string id = "S" + std::to_string(s);
      // Starts are 0, 1000, 2000 or 3000, so the bounds 1000 and 3000 fall exactly on sessions and
      // test the inclusive lower and exclusive upper end.
      startedAt.push_back(1000 * below(4));
      addSession({.id = id, .startedAt = startedAt.back()});
      for (int k = 0, count = below(5); k < count; ++k) {
        SpeakerRow speaker{.sessionID = id, .key = keys[below(5)]};
        speaker.autoName = names[below(6)];
        speaker.userName = names[below(6)];
        speaker.isUserSet = below(2);
        // The target may have no row, be merged itself or be the speaker's own key; the model
        // drops the line in each case.
        if (below(4) == 0) speaker.mergedInto = keys[below(5)];
        // A key drawn twice for a session keeps its first row in the map and the table alike.
        if (speakers.try_emplace({id, speaker.key}, speaker).second) addSpeaker(speaker);
      }
      for (int g = 0, count = below(7); g < count; ++g) {
        const std::vector<std::optional<std::string>> roles{"self", "remote", std::nullopt};
        // Only four times exist for up to six segments, so ties are common.
        Segment segment{id + "-g" + std::to_string(g), id, 100 * below(4), roles[below(3)], std::nullopt};
        if (below(3) > 0) segment.speakerID = keys[1 + below(4)];
        addSegment({.id = segment.id, .sessionID = id, .startedAt = segment.at, .role = segment.role,
                    .speakerID = segment.speakerID});
        segments.push_back(segment);
      }
    }
    const std::optional<std::int64_t> lower = below(2) ? std::optional<std::int64_t>(1000) : std::nullopt;
    const std::optional<std::int64_t> upper = below(2) ? std::optional<std::int64_t>(3000) : std::nullopt;
    auto inPeriod = [&](const std::string& session) {
      const std::int64_t at = startedAt[static_cast<std::size_t>(std::stoi(session.substr(1)))];
      return (!lower || at >= *lower) && (!upper || at < *upper);
    };

    // The rule, written out.
    std::map<std::pair<std::string, std::string>, const Segment*> first;
    // The map keeps pointers into the vector, which must not grow from here on.
    for (const Segment& segment : segments) {
      // A null role compares unequal to "self", so such a segment counts as not the user's.
      if (!inPeriod(segment.session) || segment.role == "self") continue;
      std::string key = segment.speakerID.value_or("remote");
      auto speaker = speakers.find({segment.session, key});
      // With remote-1 merged into remote-2 and that into remote-3, a segment of remote-1 stops at
      // remote-2 and is dropped below, since remote-2 is merged.
      if (speaker != speakers.end() && speaker->second.mergedInto) key = *speaker->second.mergedInto;
      auto [at, added] = first.try_emplace({segment.session, key}, &segment);
      // Strictly less keeps the first written on a tie: times 200, 100, 100 leave the second
      // segment.
      if (!added && segment.at < at->second->at) at->second = &segment;
    }
    std::vector<Line> expected;
    for (const auto& [where, segment] : first) {
      auto speaker = speakers.find(where);
      if (speaker == speakers.end() || speaker->second.mergedInto || where.second == "self") continue;
      // A user-set name wins even when it is null or blank; the automatic name does not step in.
      const auto& shown = speaker->second.isUserSet == 1 ? speaker->second.userName : speaker->second.autoName;
      std::string name = shown.value_or("");
      name.erase(0, name.find_first_not_of(' '));
      // For an all-blank name the erase above has emptied the string; npos + 1 wraps to 0 here,
      // which is harmless.
      name.erase(name.find_last_not_of(' ') + 1);
      if (!name.empty()) expected.emplace_back(where.first, name, segment->id);
    }

    const auto lines = valueOf(openReader().read([&](platform::Connection& connection) {
      return readSpokenLines(connection, ConnectionBounds{lower, upper});
    }));
    std::vector<Line> read;
    for (const auto& line : lines) read.emplace_back(line.sessionID, line.name, line.segmentID);
    // Sorting both sides leaves the read's order untested, but a missing or repeated line still
    // fails.
    std::ranges::sort(read);
    std::ranges::sort(expected);
    ASSERT_EQ(read, expected);
  }
}

}  // namespace
}  // namespace nuvaro::store
