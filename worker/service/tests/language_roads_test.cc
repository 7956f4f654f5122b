// The language roads over the socket with the scripted test worker, whose
// language model is available: answer chunks reach the host before the
// reply, and only a client with callbacks gets them.
#include <gtest/gtest.h>

#include "worker/service/tests/scripted/scripted_worker.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using platform::ipc::Reply;
using testing::await;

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
