/*
 * Tests the engine's handling of windows, memory, time limits and overlapping requests with feeds
 * whose answers are scripted. Each feed call is recorded with its feed number and window, so a
 * test can see whether the engine went on with the same feed or started a new one at zero. Holding
 * a feed keeps a request running while the test makes another request, forgets the memory or lets
 * the limit pass. The capture log shows the reason for each forgotten memory, and reading it
 * empties it.
 */
#include "worker/engines/diarization/engine/sortformer_diarization_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "worker/engines/diarization/engine/tests/log_capture.h"

namespace nuvaro::worker {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Segments = std::vector<RawSegment>;
using FeedResult = std::expected<Segments, DiarizerError>;

// Feeds whose answers the test scripts, recording every call; a feed may be
// held until the test lets it go.
class ScriptedFeeds {
 public:
  // One feed call as the engine made it, kept even when the engine later drops the answer.
  struct Call {
    int feed;  // which feed (0: the first one made)
    std::size_t samples;
    DiarizationWindow window;
  };

  SortformerDiarizationEngine::FeedFactory factory() {
    return [this] {
      // Numbered when the factory runs, so a higher number in a later call means that the engine
      // asked for a new feed.
      const int number = made_++;
      return [this, number](std::span<const float> samples, DiarizationWindow window) -> FeedResult {
        std::unique_lock lock(mutex_);
        // Recorded before the hold, so awaitCalls can return while this call is still blocked.
        calls_.push_back(Call{number, samples.size(), window});
        changed_.notify_all();
        // Waiting gives up the mutex, so the test can still queue answers, read the calls and
        // release the feed.
        changed_.wait(lock, [&] { return !held_; });
        // Looked up only after the hold, so an answer queued meanwhile counts; a call without a
        // scripted answer finds no segments.
        if (answers_.empty()) return Segments{};
        FeedResult answer = answers_.front();
        answers_.pop_front();
        return answer;
      };
    };
  }

  // Answers are used up in order, one for each feed call, whichever feed makes it.
  void answer(FeedResult result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits until `count` calls have begun.
  void awaitCalls(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return calls_.size() >= count; });
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  // Shared by held feeds and awaitCalls, which wait for different conditions, so every
  // notification must wake all of them.
  std::condition_variable changed_;
  std::deque<FeedResult> answers_;
  std::vector<Call> calls_;
  bool held_ = false;
  std::atomic<int> made_ = 0;
};

class DiarizationEngineTest : public ::testing::Test {
 protected:
  std::vector<SpeakerTurn> turns(double seconds, const SpeakerRequest& request, platform::Date now = 1000) {
    const std::vector<float> samples(static_cast<std::size_t>(seconds * 16000), 0.1f);
    return engine->turns(samples, request, now);
  }
  // A new ID each time; a test that wants a resent segment must keep the request and pass it
  // twice.
  SpeakerRequest segment(std::string stream = "s", bool diarize = true) {
    return SpeakerRequest{platform::UUID::random(), std::move(stream), diarize};
  }

  // Declared before the engine because its initializer uses both the log and the feeds, and
  // destroyed after it for the same reason.
  testing::LogCapture log;
  ScriptedFeeds feeds;
  std::shared_ptr<SortformerDiarizationEngine> engine = SortformerDiarizationEngine::make(feeds.factory(), 300, log.logger());
};

TEST_F(DiarizationEngineTest, FollowsOneStreamAcrossItsSegments) {
  feeds.answer(Segments{{0, 0.0, 4.0}, {1, 4.0, 10.0}});
  const auto first = turns(10, segment());
  ASSERT_EQ(first.size(), 2u);
  // Segment times count from the start of the stream. In the window 10 to 20 the first segment
  // falls away, 4 to 12.5 becomes 0 to 2.5, and 12.5 to 20 becomes 2.5 to 10.
  feeds.answer(Segments{{0, 0.0, 4.0}, {1, 4.0, 12.5}, {0, 12.5, 20.0}});
  const auto second = turns(10, segment());
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0], (SpeakerTurn{0.0, 2.5, first[0].memoryID, 1}));
  EXPECT_EQ(second[1], (SpeakerTurn{2.5, 10.0, first[0].memoryID, 0}));
  const auto calls = feeds.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].feed, 0);
  EXPECT_EQ(calls[1].window, (DiarizationWindow{10, 20}));
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(DiarizationEngineTest, ClipsToTheBatchDropsWhatIsCutToNothingAndSortsStably) {
  // Moves the stream on by 10 s, so the next window is 10 to 20.
  turns(10, segment());
  // 9.5 to 10.4 is cut to 0 to 0.4, 19 to 25 to 9 to 10, and 3 to 10 to nothing. Speakers 2 and 3
  // both start at 15.
  feeds.answer(Segments{{2, 15.0, 16.0}, {0, 9.5, 10.4}, {1, 3.0, 10.0}, {3, 15.0, 15.5}, {1, 19.0, 25.0}});
  const auto got = turns(10, segment());
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].speaker, 0);
  EXPECT_NEAR(got[0].startOffset, 0.0, 1e-9);
  // 10.4 minus 10 is not exact in floating point, hence the tolerance.
  EXPECT_NEAR(got[0].endOffset, 0.4, 1e-6);
  EXPECT_EQ(got[1].speaker, 2);  // equal starts keep their order
  EXPECT_EQ(got[2].speaker, 3);
  EXPECT_EQ(got[3], (SpeakerTurn{9.0, 10.0, got[0].memoryID, 1}));
}

TEST_F(DiarizationEngineTest, AResentSegmentStartsOverOnAFreshFeed) {
  const SpeakerRequest request = segment();
  feeds.answer(Segments{{0, 0.0, 1.0}});
  const auto first = turns(10, request);
  feeds.answer(Segments{{0, 0.0, 1.0}});
  const auto again = turns(10, request);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(again[0].memoryID, first[0].memoryID);
  // A reset also drops the feed: the next one is new and its window starts at 0 again, not at 10.
  EXPECT_EQ(feeds.calls()[1].feed, 1);
  EXPECT_EQ(feeds.calls()[1].window, (DiarizationWindow{0, 10}));
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=resent"));
}

TEST_F(DiarizationEngineTest, AnEmptyBatchGivesNothingButIsRemembered) {
  const SpeakerRequest request = segment();
  EXPECT_THAT(engine->turns({}, request, 1000), IsEmpty());
  // Even a batch without samples reaches the feed, with a window of no length.
  EXPECT_EQ(feeds.calls()[0].samples, 0u);
  EXPECT_EQ(feeds.calls()[0].window, (DiarizationWindow{0, 0}));
  const SpeakerMemory memory = engine->memory();
  EXPECT_TRUE(memory.segments.contains(request.segmentID));
  EXPECT_EQ(memory.lastAt, 1000);
}

TEST_F(DiarizationEngineTest, ListeningRequestsKeepOrForgetTheMemoryWithoutDiarizing) {
  turns(10, segment());
  const std::string id = engine->memory().id;
  // A request with diarize off on the followed stream counts as use: it moves lastAt but asks no
  // feed.
  EXPECT_THAT(turns(10, segment("s", false), 1010), IsEmpty());
  EXPECT_EQ(engine->memory().id, id);
  EXPECT_EQ(engine->memory().lastAt, 1010);
  EXPECT_THAT(log.messages(), IsEmpty());
  EXPECT_THAT(turns(10, segment("other", false)), IsEmpty());
  EXPECT_NE(engine->memory().id, id);
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=newStream"));
  // Only the first request reached a feed.
  EXPECT_EQ(feeds.calls().size(), 1u);
}

TEST_F(DiarizationEngineTest, AFailingFeedForgetsTheMemory) {
  turns(10, segment());
  const std::string id = engine->memory().id;
  feeds.answer(std::unexpected(DiarizerError::processingFailed));
  EXPECT_THAT(turns(10, segment()), IsEmpty());
  EXPECT_NE(engine->memory().id, id);
  // The failing request had been admitted to the stream, yet the reset leaves no trace of it.
  EXPECT_EQ(engine->memory().stream, std::nullopt);
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=failure"));
  turns(10, segment());
  EXPECT_EQ(feeds.calls().back().feed, 1);
  EXPECT_EQ(feeds.calls().back().window, (DiarizationWindow{0, 10}));
}

TEST_F(DiarizationEngineTest, ASecondRequestWhileOneRunsGetsNothingAndIsNotRecorded) {
  feeds.hold();
  auto first = std::async(std::launch::async, [&] { return turns(10, segment()); });
  // Without this wait the second request could arrive first and be the one that runs.
  feeds.awaitCalls(1);
  const SpeakerRequest second = segment();
  EXPECT_THAT(turns(10, second), IsEmpty());
  // Because it was not recorded, sending the same segment later does not count as resent.
  EXPECT_FALSE(engine->memory().segments.contains(second.segmentID));
  feeds.answer(Segments{{0, 0.0, 1.0}});
  feeds.release();
  EXPECT_EQ(first.get().size(), 1u);
  EXPECT_EQ(feeds.calls().size(), 1u);
}

TEST_F(DiarizationEngineTest, AMemoryForgottenDuringTheFeedGivesNoTurns) {
  feeds.hold();
  feeds.answer(Segments{{0, 0.0, 1.0}});
  auto running = std::async(std::launch::async, [&] { return turns(10, segment()); });
  feeds.awaitCalls(1);
  // The feed's answer belongs to the memory that was current when it began, so its turns must not
  // appear under the new id.
  engine->forgetMemory(ForgetReason::reload);
  feeds.release();
  EXPECT_THAT(running.get(), IsEmpty());
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=reload"));
}

TEST_F(DiarizationEngineTest, ATimedOutFeedBlocksDiarizingUntilItEnds) {
  turns(1, segment());
  const std::string id = engine->memory().id;
  // Only the time limit can end the next request, as the feed stays blocked until the release
  // further down.
  feeds.hold();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(turns(3, segment()), IsEmpty());  // 3 s of audio: a limit of 2 s
  const auto waited = std::chrono::steady_clock::now() - started;
  // 10 ms of slack below the 2 s limit.
  EXPECT_GE(waited, std::chrono::milliseconds(1990));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=timeout"));
  EXPECT_NE(engine->memory().id, id);

  const SpeakerRequest blocked = segment();
  // The timed-out feed is still running, so this request is turned away without waiting and
  // without being recorded.
  EXPECT_THAT(turns(1, blocked), IsEmpty());
  EXPECT_FALSE(engine->memory().segments.contains(blocked.segmentID));
  feeds.release();
  // The abandoned feed clears the way once it has ended.
  for (int i = 0; i < 200 && feeds.calls().size() < 3; ++i) {
    // A refused pass leaves its answer queued and the abandoned feed may take one, so each pass
    // adds another.
    feeds.answer(Segments{{0, 0.0, 0.5}});
    if (!turns(1, segment()).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto calls = feeds.calls();
  // The first request, the one that timed out and the one that got through; refused requests made
  // no call.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].feed, 1);
  EXPECT_EQ(calls[2].window, (DiarizationWindow{0, 1}));
}

TEST_F(DiarizationEngineTest, ALongBatchMayRunPastTwoSeconds) {
  feeds.hold();
  feeds.answer(Segments{{0, 0.0, 1.0}});
  auto running = std::async(std::launch::async, [&] { return turns(20, segment()); });  // a limit of 10 s
  feeds.awaitCalls(1);
  // Longer than the 2 s that a 3 s batch gets, well within the 10 s for this one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  feeds.release();
  EXPECT_EQ(running.get().size(), 1u);
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(DiarizationEngineTest, ForgetsWhenIdleOnlyAfterTheMemorysLimit) {
  turns(1, segment(), 1000);
  // 299.9 s after the last use, still below the limit; the next check at 1300 reaches it exactly.
  engine->forgetIfIdle(1299.9);
  EXPECT_THAT(log.messages(), IsEmpty());
  engine->forgetIfIdle(1300);
  EXPECT_THAT(log.messages(), ElementsAre("speaker memory forgotten reason=idle"));
  engine->forgetIfIdle(5000);  // a fresh memory has no last use
  EXPECT_THAT(log.messages(), IsEmpty());
}

}  // namespace
}  // namespace nuvaro::worker
