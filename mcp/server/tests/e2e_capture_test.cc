// A scripted hour of capture driven through the recording rules (privacy
// decision, segment context, sessionizer, capture tracker) into a real store,
// then read back with the reader and through the running nuvaro-mcp: the
// sessions are cut where the rules cut them, gaps are stored as the tracker
// reported them, and nothing of a discarded chunk can be found.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/capture/capture_context.h"
#include "core/capture/capture_tracker.h"
#include "core/capture/privacy_decision.h"
#include "core/capture/session_activity.h"
#include "core/capture/sessionizer.h"
#include "core/intelligence/date_interval.h"
#include "mcp/server/tests/e2e_client.h"
#include "platform/time/calendar.h"
#include "store/reader/store_reader.h"
#include "store/writer/capture_writes.h"
#include "store/writer/store.h"

namespace nuvaro::mcp::e2e {
namespace {

using core::AppIdentity;
using core::AudioSource;
using core::CaptureGap;
using core::ChunkContext;
using core::GapReason;

const AppIdentity meet{"com.example.meet", "Meet"};
const AppIdentity browser{"com.example.browser", "Browser"};
const AppIdentity player{"com.example.player", "Player"};
const AppIdentity podcasts{"com.example.podcasts", "Podcasts"};
const AppIdentity bank{"com.bank.app", "Bank"};  // excluded through its parent id
const AppIdentity host{std::string(core::hostAppBundleID), "Nuvaro"};
const core::ExcludedBundleIDs excluded{"com.bank"};

// Ids in UUID form, numbered: kind 1 sessions, 2 segments, 3 gaps.
std::string numberedID(int kind, int number) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", kind, number);
  return text;
}

// 21 December 2026, 10:00 in Tokyo; the script counts seconds from here.
platform::Date start() {
  return *platform::Calendar::inTimeZone("Asia/Tokyo")->date({.year = 2026, .month = 12, .day = 21, .hour = 10});
}

// The recording side: every captured chunk and capture event goes through
// the rules and into the store as it happens.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<store::Store> store) : store_(std::move(store)) {}

  // A 30-second chunk of `source` heard `offset` seconds into the hour, with
  // what was in front and playing; it becomes one segment unless discarded.
  void chunk(double offset, AudioSource source, ChunkContext context, std::string text) {
    const auto decision = core::PrivacyDecision::decide(source, context, excluded);
    if (decision.kind == core::PrivacyDecision::Case::discard) {
      ++discarded;
      return;
    }
    const core::SegmentContext segmentContext = decision.context.segmentContext(source);
    const core::Segment segment{numberedID(2, ++segments_), start() + offset, start() + offset + 30, source,
                                source == AudioSource::mic ? core::SpeakerRole::user : core::SpeakerRole::remote,
                                std::move(text), segmentContext.app, segmentContext.windowTitle, std::nullopt,
                                std::nullopt, std::nullopt};
    const core::SessionDecision filed = sessionizer_.assign(segment, segmentContext);
    const store::CaptureWrite write{segment, filed.sessionID,
                                    filed.kind == core::SessionDecision::Case::startNew, sessionizer_.primaryApp(), {}};
    ASSERT_TRUE(store::saveCaptures(*store_, std::span(&write, 1)).has_value()) << segment.text;
  }

  // Persists the changes of one tracker event, in their order.
  void persist(const std::vector<core::GapChange>& changes) {
    for (const core::GapChange& change : changes) {
      if (const CaptureGap* gap = change.openedGap()) {
        ASSERT_TRUE(store::openCaptureGap(*store_, *gap).has_value());
      } else {
        ASSERT_TRUE(store::closeCaptureGap(*store_, change.closedGap()->id, change.closedGap()->at).has_value());
      }
    }
  }

  platform::Date at(double offset) const { return start() + offset; }

  core::CaptureTracker tracker{[this] { return numberedID(3, ++gaps_); }};
  int discarded = 0;

 private:
  std::shared_ptr<store::Store> store_;
  int sessions_ = 0;
  int segments_ = 0;
  int gaps_ = 0;
  core::Sessionizer sessionizer_{[this] { return numberedID(1, ++sessions_); }};
};

ChunkContext context(std::vector<ChunkContext::Frontmost> front, std::vector<ChunkContext::AudioOutput> sound) {
  return {std::move(front), std::move(sound), false};
}

struct ExpectedSession {
  double startOffset;
  double endOffset;
  AppIdentity primaryApp;
  std::int64_t segmentCount;
};

TEST(E2ECaptureTest, AnHourOfCaptureIsCutStoredAndServedAsTheRulesSay) {
  DataHome home(Fixture::empty);
  auto opened = store::Store::openInDataFolder(home.dataFolder());
  ASSERT_TRUE(opened.has_value());
  std::shared_ptr<store::Store> db = *opened;
  ASSERT_TRUE(db->setSetting({{"external_tool_access_enabled", "1"}}).has_value());
  const platform::Calendar tokyo = *platform::Calendar::inTimeZone("Asia/Tokyo");

  Recorder r(db);
  auto& tracker = r.tracker;
  r.persist(tracker.workerConnectionChanged(true, r.at(0)));
  r.persist(tracker.sourceHeard(AudioSource::mic, r.at(0)));
  r.persist(tracker.sourceHeard(AudioSource::system, r.at(0)));
  EXPECT_EQ(tracker.status().display(tokyo).headline, "聞き取り中");

  // A meeting in Meet; the host's own window in front does not count.
  r.chunk(0, AudioSource::mic, context({{meet, "定例会議", 30}}, {{meet, 25}}), "おはようございます、定例を始めます");
  r.chunk(30, AudioSource::system, context({{meet, "定例会議", 30}}, {{meet, 30}}), "見積もりの締め切りは金曜です");
  r.chunk(60, AudioSource::mic, context({{host, "Nuvaro", 20}, {meet, "定例会議", 10}}, {{meet, 30}}),
          "資料を共有します");
  r.chunk(240, AudioSource::system, context({{meet, "定例会議", 30}}, {{meet, 30}}), "それでは今日はここまで");

  // Exactly five minutes of silence: a new session, a video in Player.
  r.chunk(570, AudioSource::system, context({{browser, "動画", 30}}, {{player, 30}}), "今日の動画では料理を紹介します");
  r.chunk(600, AudioSource::mic, context({{browser, "動画", 30}}, {{player, 30}}), "へえ、おいしそう");
  // Unattributed sound: Player is only presumed from the front and cuts nothing.
  r.chunk(630, AudioSource::system, context({{player, "Player", 30}}, {{std::nullopt, 30}}), "材料は卵と牛乳です");

  // Another application on system audio, within the gap: a new session.
  r.chunk(1500, AudioSource::system, context({{browser, "メール", 30}}, {{podcasts, 30}}), "ポッドキャストの時間です");

  // The banking app in front: the mic chunk goes, the system chunk stays
  // without it and without window titles; with Bank playing it goes too.
  tracker.excludedAppChanged(bank);
  EXPECT_EQ(tracker.status().display(tokyo).headline, "記録しないアプリを使用中（Bank）");
  r.chunk(1530, AudioSource::mic, context({{bank, "残高", 30}}, {{podcasts, 30}}), "口座番号は秘密の番号です");
  r.chunk(1560, AudioSource::system, context({{bank, "残高", 20}, {browser, "メール", 10}}, {{podcasts, 30}}),
          "ニュースをお伝えします");
  r.chunk(1590, AudioSource::system, context({{bank, "残高", 30}}, {{bank, 30}}), "口座の残高をお知らせします");
  tracker.excludedAppChanged(std::nullopt);
  EXPECT_EQ(r.discarded, 2);

  // The microphone drops out for 100 seconds.
  r.persist(tracker.sourceInterrupted(AudioSource::mic, r.at(1600)));
  EXPECT_EQ(tracker.status().display(tokyo).headline, "再接続中");
  r.persist(tracker.sourceHeard(AudioSource::mic, r.at(1700)));
  r.chunk(1700, AudioSource::mic, context({{browser, "メール", 30}}, {{podcasts, 30}}), "ニュースを聞きながらメール");

  // A pause of ten minutes.
  r.persist(tracker.pauseCapture(core::Pause::manual(), r.at(1800)));
  EXPECT_EQ(tracker.status().display(tokyo).secondLine, "手動で再開するまで");
  const core::CaptureTracker pausedTracker = tracker;
  r.persist(tracker.resumeCapture(r.at(2400)));
  r.chunk(2460, AudioSource::mic, context({{meet, "振り返り", 30}}, {}), "振り返りを始めましょう");
  r.chunk(2490, AudioSource::system, context({{meet, "振り返り", 30}}, {{meet, 30}}), "見積もりは通りました");

  // The machine sleeps; after waking, a last exchange; then the worker goes.
  r.persist(tracker.sleepChanged(true, r.at(3000)));
  r.persist(tracker.sleepChanged(false, r.at(3300)));
  r.chunk(3330, AudioSource::mic, context({{meet, "振り返り", 30}}, {{meet, 30}}), "お疲れさまでした");
  r.persist(tracker.workerConnectionChanged(false, r.at(3600)));

  // ---- Read back with the reader ----
  auto reader = store::StoreReader::open(home.database());
  ASSERT_TRUE(reader.has_value());
  const core::DateInterval hour{start() - 1, start() + 3601};
  const auto sessions = reader->sessions(hour);
  ASSERT_TRUE(sessions.has_value());
  const std::vector<ExpectedSession> expected = {
      {0, 270, meet, 4},
      {570, 660, player, 3},  // Player twice (once presumed), Browser once
      {1500, 1730, podcasts, 3},
      {2460, 2520, meet, 2},
      {3330, 3360, meet, 1},
  };
  ASSERT_EQ(sessions->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const core::Session& session = (*sessions)[i];
    EXPECT_EQ(session.id, numberedID(1, static_cast<int>(i + 1)));
    EXPECT_EQ(session.startedAt, r.at(expected[i].startOffset));
    EXPECT_EQ(session.endedAt, r.at(expected[i].endOffset));
    EXPECT_EQ(session.primaryApp, expected[i].primaryApp);
    EXPECT_EQ(session.segmentCount, expected[i].segmentCount);
  }
  EXPECT_EQ((*sessions)[0].displayTitle(), "Meet · 会話");  // not enriched yet: no title of its own
  EXPECT_EQ((*sessions)[1].firstWindowTitle, std::nullopt);  // Player's sound with Browser in front
  EXPECT_EQ(core::sessionActivity((*sessions)[2], pausedTracker, r.at(1900)), core::SessionActivity::paused);
  EXPECT_EQ(core::sessionActivity((*sessions)[1], pausedTracker, r.at(1900)), std::nullopt);
  EXPECT_EQ(core::sessionActivity((*sessions)[4], tracker, r.at(3400)), std::nullopt);  // the worker is gone

  // Segments carry the context chosen for them; nothing of Bank is stored.
  const auto third = reader->segments(numberedID(1, 3));
  ASSERT_TRUE(third.has_value());
  ASSERT_EQ(third->size(), 3u);
  EXPECT_EQ((*third)[1].text, "ニュースをお伝えします");
  EXPECT_EQ((*third)[1].app, podcasts);
  EXPECT_EQ((*third)[1].windowTitle, std::nullopt);
  EXPECT_EQ((*third)[2].app, browser);
  EXPECT_EQ((*third)[2].windowTitle, "メール");
  const auto second = reader->segments(numberedID(1, 2));
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 3u);
  EXPECT_EQ((*second)[0].app, player);
  EXPECT_EQ((*second)[0].windowTitle, std::nullopt);
  EXPECT_EQ((*second)[1].app, browser);
  EXPECT_EQ((*second)[1].windowTitle, "動画");
  EXPECT_EQ((*second)[2].app, player);

  const auto gaps = reader->captureGaps(hour);
  ASSERT_TRUE(gaps.has_value());
  const std::vector<CaptureGap> expectedGaps = {
      {numberedID(3, 1), r.at(1600), r.at(1700), GapReason::recovering, AudioSource::mic},
      {numberedID(3, 2), r.at(1800), r.at(2400), GapReason::paused, std::nullopt},
      {numberedID(3, 3), r.at(3000), r.at(3300), GapReason::recovering, std::nullopt},
      {numberedID(3, 4), r.at(3600), std::nullopt, GapReason::recovering, std::nullopt},
  };
  EXPECT_EQ(*gaps, expectedGaps);

  // ---- Served by nuvaro-mcp ----
  Client client(home.path());
  const json listed = result(client.call("nuvaro_list_sessions"));
  ASSERT_TRUE(listed.contains("structuredContent")) << listed.dump();
  std::map<std::string, std::int64_t> listedCounts;
  for (const json& item : listed["structuredContent"]["items"]) {
    listedCounts[item.value("session_id", "")] = item.value("utterance_count", -1);
  }
  std::map<std::string, std::int64_t> expectedCounts;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    expectedCounts[numberedID(1, static_cast<int>(i + 1))] = expected[i].segmentCount;
  }
  EXPECT_EQ(listedCounts, expectedCounts) << listed.dump();

  // The discarded chunks left nothing to find; what was kept beside them is found.
  const std::vector<std::pair<std::string, std::size_t>> searches = {
      {"口座番号", 0}, {"お知らせ", 0}, {"ニュース", 2}, {"見積もり", 2}};
  for (const auto& [term, hits] : searches) {
    const json found = result(client.call("nuvaro_search", {{"terms", {term}}}));
    EXPECT_FALSE(found.value("isError", true)) << found.dump();
    EXPECT_EQ(found["structuredContent"]["items"].size(), hits) << term << " " << found.dump();
  }
  EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace nuvaro::mcp::e2e
