// The language roads over the socket with the scripted test worker, whose
// language model is available: answer chunks reach the host before the
// reply, and only a client with callbacks gets them.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "worker/engines/speech/testing/test_audio.h"
#include "worker/service/tests/scripted/scripted_worker.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using platform::ipc::Reply;
using testing::await;

// The replies of calls made at once, in the order they arrive.
class Arrivals {
 public:
  template <class Value, class Failure>
  Completion<Value, Failure> record(std::string name) {
    return [this, name = std::move(name)](Outcome<Value, Failure> outcome) {
      std::lock_guard lock(mutex_);
      order_.push_back(name);
      replies_[name] = outcome.raw;
      changed_.notify_all();
    };
  }
  bool waitForAll(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return order_.size() >= count; });
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mutex_);
    return order_;
  }
  std::optional<Reply> reply(const std::string& name) {
    std::lock_guard lock(mutex_);
    return replies_[name];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;
  std::map<std::string, std::optional<Reply>> replies_;
};

AssistantTurn englishTurn(std::string id) {
  return AssistantTurn{std::move(id), {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"};
}

TEST(LanguageRoadsTest, ChunksArriveBeforeTheirReply) {
  testing::WorkerProcess worker(testing::kScriptedWorkerProgram);
  testing::Received received;
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);

  const auto availability =
      await<LanguageModelAvailability, NoFailure>([&](auto done) { return client->languageModelAvailability(done); });
  EXPECT_EQ(availability.raw, (Reply{std::nullopt, "available"}));

  std::vector<std::string> atReply;
  const auto answered = await<AssistantReply, AnswerFailure>([&](auto done) {
    return client->respond(englishTurn("turn-1"), [&, done](auto outcome) {
      atReply = received.all();  // on the reader thread, in arrival order
      done(std::move(outcome));
    });
  });
  ASSERT_TRUE(answered.decoded.has_value()) << ::testing::PrintToString(answered.raw);
  EXPECT_EQ(*answered.decoded, AssistantReply::answer(std::string(testing::kScriptedAnswer)));
  EXPECT_EQ(atReply, std::vector<std::string>{"chunk turn-1:" + std::string(testing::kScriptedAnswer)});
}

TEST(LanguageRoadsTest, AClientWithoutCallbacksGetsTheReplyAlone) {
  testing::WorkerProcess worker(testing::kScriptedWorkerProgram);
  testing::Received withCallbacks;
  auto listening = worker.connect(withCallbacks.callbacks());
  auto silent = worker.connect();
  ASSERT_NE(listening, nullptr);
  ASSERT_NE(silent, nullptr);
  const auto answered = await<AssistantReply, AnswerFailure>([&](auto done) { return silent->respond(englishTurn("t"), done); });
  ASSERT_TRUE(answered.decoded.has_value());
  // Another connection's callbacks never see this turn's chunk.
  const auto ping = await<Done, NoFailure>([&](auto done) { return listening->ping(done); });
  EXPECT_EQ(ping.raw, Reply{});
  EXPECT_TRUE(withCallbacks.all().empty());
}

TEST(LanguageRoadsTest, ABatchPausesAnswersOfEveryConnectionAndAWaitingTurnIsCancelled) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  std::vector<float> samples;
  while (samples.size() < 30 * 16000) samples.insert(samples.end(), sentence->begin(), sentence->end());
  const auto pcm = pcmBytes(samples);

  testing::WorkerProcess worker(testing::kScriptedWorkerProgram);
  auto batch = worker.connect();
  auto asking = worker.connect();
  ASSERT_NE(batch, nullptr);
  ASSERT_NE(asking, nullptr);
  const auto english = await<Done, ModelLoadFailure>([&](auto done) { return batch->useTranscriptionLanguage("en", done); });
  ASSERT_EQ(english.raw, Reply{});

  // A short batch first, so that the recogniser is loaded and the long one
  // starts at once even on a busy machine.
  const auto warm =
      await<TranscriptionResult, WorkerError>([&](auto done) { return batch->transcribe(pcmBytes(*sentence), std::nullopt, done); });
  ASSERT_TRUE(warm.raw && warm.raw->data);

  Arrivals arrivals;
  ASSERT_TRUE(batch->transcribe(pcm, std::nullopt, arrivals.record<TranscriptionResult, WorkerError>("batch")));
  std::this_thread::sleep_for(300ms);
  // The first turn pauses inside its step on another connection; the second waits behind it.
  ASSERT_TRUE(asking->respond(englishTurn("first"), arrivals.record<AssistantReply, AnswerFailure>("first")));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(asking->respond(englishTurn("second"), arrivals.record<AssistantReply, AnswerFailure>("second")));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(asking->cancelTurn("second"));

  ASSERT_TRUE(arrivals.waitForAll(3));
  // The paused turn answers after the batch; the cancelled one may reply
  // as soon as its cancellation arrives, since it never began.
  const auto order = arrivals.order();
  const auto at = [&](std::string_view name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  ASSERT_LT(at("batch"), at("first")) << ::testing::PrintToString(order);
  ASSERT_TRUE(arrivals.reply("batch") && arrivals.reply("batch")->data);
  const auto answer = AssistantReply::answer(std::string(testing::kScriptedAnswer)).encoded();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(arrivals.reply("first"), (Reply{*answer, std::nullopt}));
  EXPECT_EQ(arrivals.reply("second"), (Reply{std::nullopt, "cancelled"}));
}

TEST(LanguageRoadsTest, SupersedeWithoutCandidatesIsAnEmptyJudgement) {
  testing::WorkerProcess worker;  // needs no model
  auto client = worker.connect();
  ASSERT_NE(client, nullptr);
  const auto judged = await<GeneratedSupersedes, EnrichmentFailure>([&](auto done) {
    return client->judgeSupersede(SupersedeRequest{{{"1日", "会議は金曜", {"A社"}}}, {}, "ja"}, done);
  });
  ASSERT_TRUE(judged.raw && judged.raw->data);
  EXPECT_EQ(*judged.raw->data, R"({"pairs":[]})");
}

}  // namespace
}  // namespace nuvaro::worker
