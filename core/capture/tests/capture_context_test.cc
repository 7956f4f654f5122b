#include "core/capture/capture_context.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

using Front = ChunkContext::Frontmost;
using Output = ChunkContext::AudioOutput;

const AppIdentity host{std::string(hostAppBundleID), "Nuvaro"};
const AppIdentity b{"com.example.browser", "Browser"};
const AppIdentity bRenamed{"com.example.browser", "Browser Beta"};
const AppIdentity c{"com.example.player", "Player"};
const AppIdentity d{"com.example.docs", "Docs"};

TEST(CaptureContextTest, HostBundleIdentifierComesFromTheBuild) {
  EXPECT_FALSE(hostAppBundleID.empty());
  EXPECT_EQ(hostAppBundleID.find('/'), std::string_view::npos);
}

TEST(CaptureContextTest, SegmentContextPerSource) {
  const struct Case {
    const char* name;
    AudioSource source;
    ChunkContext chunk;
    SegmentContext expected;
  } cases[] = {
      {"mic: the longer host entry is ignored", AudioSource::mic,
       {{{host, "Main", 50}, {b, "Tab", 10}}, {}, false}, {b, "Tab", false}},
      {"mic: only the host in front", AudioSource::mic,
       {{{host, "Main", 50}}, {{c, 30}}, false}, SegmentContext::empty()},
      {"mic: away and the front app silent", AudioSource::mic,
       {{{b, "Tab", 30}}, {{c, 30}}, true}, SegmentContext::empty()},
      {"mic: away but the front app plays (its seconds do not matter)", AudioSource::mic,
       {{{b, "Tab", 30}}, {{b, 0}}, true}, {b, "Tab", false}},
      {"mic: the tie goes to the earlier entry", AudioSource::mic,
       {{{b, "B", 10}, {d, "D", 10}}, {}, false}, {b, "B", false}},
      {"mic: NaN never wins", AudioSource::mic,
       {{{b, "B", 1}, {d, "D", std::nan("")}}, {}, false}, {b, "B", false}},
      {"mic: nothing in front", AudioSource::mic, {{}, {{c, 5}}, false}, SegmentContext::empty()},
      {"system: an unattributed producer never wins", AudioSource::system,
       {{{b, "T", 20}}, {{std::nullopt, 30}, {c, 5}}, false}, {c, std::nullopt, false}},
      {"system: front and producer agree", AudioSource::system,
       {{{c, "T", 20}}, {{c, 5}}, false}, {c, "T", false}},
      {"system: only unattributed sound, inferred from the front", AudioSource::system,
       {{{b, "T", 20}}, {{std::nullopt, 30}}, false}, {b, "T", true}},
      {"system: no sound, inferred from the front", AudioSource::system,
       {{{b, "T", 20}}, {}, true}, {b, "T", true}},
      {"system: only the host in front", AudioSource::system,
       {{{host, "Main", 20}}, {{c, 5}}, false}, {c, std::nullopt, false}},
      {"system: same bundle id, other name", AudioSource::system,
       {{{b, "T", 20}}, {{bRenamed, 5}}, false}, {bRenamed, std::nullopt, false}},
      {"system: the host's own sound can win", AudioSource::system,
       {{{b, "T", 20}}, {{c, 5}, {host, 40}}, false}, {host, std::nullopt, false}},
      {"system: nothing at all", AudioSource::system, ChunkContext::empty(), SegmentContext::empty()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.chunk.segmentContext(c.source), c.expected) << c.name;
}

TEST(CaptureContextTest, UserWasAwayFromOneHundredTwentySeconds) {
  const struct {
    std::optional<platform::Date> lastActivity;
    bool away;
  } cases[] = {
      {880.0, true},                    // exactly 120 s before the start
      {880.1, false},                   // 119.9 s before
      {1005.0, false},                  // after the start
      {std::nullopt, false},            // no activity known
      {std::nan(""), false},            // not a number
      {-std::numeric_limits<double>::infinity(), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChunkContext::userWasAway(c.lastActivity, 1000.0, 1010.0), c.away) << c.lastActivity.value_or(-1);
  }
}

TEST(CaptureContextTest, EnclosingAppBundlePath) {
  const struct {
    const char* path;
    std::optional<std::string> bundle;
  } cases[] = {
      {"/Applications/Player.app/Contents/MacOS/Player", "/Applications/Player.app"},
      {"/Applications/Outer.app/Contents/Support/Inner.app/Contents/MacOS/Inner", "/Applications/Outer.app"},
      {"/Applications/Player.app/", "/Applications/Player.app"},
      {"Player.app/Contents", "Player.app"},
      {"/x//.app/y", "/x//.app"},
      {".app", ".app"},
      {"/usr/bin/tool", std::nullopt},
      {"/Applications/Player.APP/x", std::nullopt},
      {"/Applications/Player.apps/x", std::nullopt},
      {"/Applications/Player.app\u0301/x", std::nullopt},  // the mark makes the last character "p\u0301"
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(enclosingAppBundlePath(c.path), c.bundle) << c.path;
}

TEST(CaptureContextTest, EqualityComparesSecondsAsNumbers) {
  const ChunkContext nan{{{b, std::nullopt, std::nan("")}}, {}, false};
  EXPECT_NE(nan, nan);
  EXPECT_EQ(ChunkContext::empty(), (ChunkContext{}));
  EXPECT_NE((ChunkContext{{}, {{std::nullopt, 1}}, false}), (ChunkContext{{}, {{c, 1}}, false}));
}

}  // namespace
}  // namespace nuvaro::core
