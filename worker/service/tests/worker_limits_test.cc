// What NuvaroWorker holds under heavy and hostile peers, through the built
// program: a stalled announcement of the largest payload, previews beyond
// the decoder cap, the memory given back once the connections close, and
// an English preview of two utterances.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/service/tests/scripted/scripted_worker.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using platform::ipc::Reply;
using testing::await;
using testing::Received;
using testing::streamPreview;
using testing::WorkerProcess;

std::optional<Reply> ping(WorkerClient& client) { return await<Done, NoFailure>([&](auto done) { return client.ping(done); }).raw; }

std::optional<Reply> useEnglish(WorkerClient& client) {
  return await<Done, ModelLoadFailure>([&](auto done) { return client.useTranscriptionLanguage("en", done); }).raw;
}

bool heardFrom(Received& received, const std::string& id, std::chrono::seconds timeout = 30s) {
  return received.waitForOne([&](const std::string& text) { return text.starts_with(id + ":"); }, timeout);
}

// A client with English chosen whose preview "a" of `sentence` has been
// heard, so that it holds one preview decoder; none when any step failed.
std::unique_ptr<WorkerClient> holdingThePreviewDecoder(WorkerProcess& worker, Received& received,
                                                       const std::vector<float>& sentence) {
  auto client = worker.connect(received.callbacks());
  if (!client || useEnglish(*client) != Reply{}) return nullptr;
  streamPreview(*client, "a", sentence);
  if (!heardFrom(received, "a")) return nullptr;
  return client;
}

TEST(WorkerLimitsTest, AStalledAnnouncementOfTheLargestPayloadHoldsLittle) {
  WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(ping(*client), Reply{});
  const double before = worker.residentMiB();

  const int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, worker.socketPath().c_str());
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string header = R"({"call":"transcribeWithPcm:speakers:reply:","seq":1,"args":[{"data":)" +
                             std::to_string(platform::ipc::kMaxPayloadBytes) + "},null]}";
  const std::string sent = platform::ipc::encodeFrame(platform::ipc::encodeHello({false})) +
                           platform::ipc::framePrefix(header, platform::ipc::kMaxPayloadBytes) + "x";
  ASSERT_EQ(::send(peer, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size()));

  std::this_thread::sleep_for(500ms);
  EXPECT_LT(worker.residentMiB() - before, 64.0) << "of the 128 MiB announced";
  EXPECT_EQ(ping(*client), Reply{});
  ::close(peer);
}

// With room for one preview at a time, later ones wait their turn in the
// order they came, and each is heard once the one before it has ended.
TEST(WorkerLimitsTest, PreviewsBeyondTheCapAreHeardInTurn) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  WorkerProcess worker(testing::kScriptedWorkerProgram, {std::string(testing::kPreviewDecodersOption), "1"});
  Received received;
  auto client = holdingThePreviewDecoder(worker, received, *sentence);
  ASSERT_NE(client, nullptr);
  streamPreview(*client, "b", *sentence);
  std::this_thread::sleep_for(300ms);  // b takes its place in line first
  streamPreview(*client, "c", *sentence);
  EXPECT_FALSE(heardFrom(received, "b", 2s)) << "b waits while a is open";

  ASSERT_TRUE(client->endPreview("a"));
  EXPECT_TRUE(heardFrom(received, "b"));
  EXPECT_FALSE(heardFrom(received, "c", 2s)) << "c waits while b is open";
  ASSERT_TRUE(client->endPreview("b"));
  EXPECT_TRUE(heardFrom(received, "c"));
  EXPECT_EQ(ping(*client), Reply{});
}

// Three frames that each take most of the budget arrive at once on three
// connections: the budget slows their reading, and every one is answered
// on a connection that stays open.
TEST(WorkerLimitsTest, FramesBeyondThePayloadBudgetWaitInsteadOfClosingTheirConnection) {
  constexpr std::size_t kBudget = 4 * 1024 * 1024;
  WorkerProcess worker(testing::kScriptedWorkerProgram, {std::string(testing::kPayloadBudgetOption), std::to_string(kBudget)});
  std::vector<std::unique_ptr<WorkerClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(worker.connect());
    ASSERT_NE(clients.back(), nullptr);
    ASSERT_EQ(ping(*clients.back()), Reply{});
  }
  // An embedding request of 3 MiB of text: Japanese embeddings are unavailable here, so the reply is quick.
  const EmbedRequest large{{std::string(3 * 1024 * 1024, 'x')}};
  std::vector<std::future<Outcome<EmbedResult, EnrichmentFailure>>> replies;
  for (auto& client : clients) {
    auto promise = std::make_shared<std::promise<Outcome<EmbedResult, EnrichmentFailure>>>();
    replies.push_back(promise->get_future());
    ASSERT_TRUE(client->embed(large, [promise](auto outcome) { promise->set_value(std::move(outcome)); }));
  }
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].wait_for(60s), std::future_status::ready) << i;
    EXPECT_TRUE(replies[i].get().raw.has_value()) << "connection " << i << " was closed";
    EXPECT_TRUE(clients[i]->isValid()) << i;
    EXPECT_EQ(ping(*clients[i]), Reply{}) << i;
  }
}

// With room for one preview, the next waits for it and keeps its audio
// only up to its allowance: one sent more fails, alone, and one within it
// is heard once the first has ended.
TEST(WorkerLimitsTest, AWaitingPreviewKeepsABoundedAmountOfAudio) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  const auto shortSentence = testing::spokenSentence("hello world");
  if (!sentence || !shortSentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  // The whole sentence with its half second of silence fits (the first
  // preview waits while its recogniser loads); three times it does not.
  const std::size_t allowance = sentence->size() + 16000;
  WorkerProcess worker(testing::kScriptedWorkerProgram, {std::string(testing::kPreviewDecodersOption), "1",
                                                         std::string(testing::kPreviewWaitingSamplesOption),
                                                         std::to_string(allowance)});
  Received received;
  auto client = holdingThePreviewDecoder(worker, received, *sentence);
  ASSERT_NE(client, nullptr);
  std::vector<float> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), sentence->begin(), sentence->end());
  streamPreview(*client, "over", thrice);
  streamPreview(*client, "within", *shortSentence);
  std::this_thread::sleep_for(500ms);  // both wait in line behind a

  ASSERT_TRUE(client->endPreview("a"));
  EXPECT_TRUE(heardFrom(received, "within")) << ::testing::PrintToString(received.all());
  EXPECT_FALSE(heardFrom(received, "over", 2s)) << "the preview over its allowance failed";
  streamPreview(*client, "over", *shortSentence);  // a failed preview stays closed
  EXPECT_FALSE(heardFrom(received, "over", 2s));
  EXPECT_EQ(ping(*client), Reply{});
}

// With two call threads, a batch transcription runs while answer turns
// pile up behind the one it pauses: none of them holds a call thread, so a
// model choice sent after them is answered before the batch ends.
TEST(WorkerLimitsTest, CallsWaitingForTheAnswerSlotOrABatchHoldNoCallThread) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  WorkerProcess worker(testing::kScriptedWorkerProgram, {std::string(testing::kCallThreadsOption), "2"});
  Received received;
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(useEnglish(*client), Reply{});

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> order;
  const auto note = [&](std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
    changed.notify_all();
  };
  // Speech, not silence, which the recogniser skips through at once: half a
  // minute of it is long enough to see the others pass on any machine.
  std::vector<float> speech;
  while (speech.size() < 30 * 16000) speech.insert(speech.end(), sentence->begin(), sentence->end());
  ASSERT_TRUE(client->transcribe(pcmBytes(speech), std::nullopt, [&](auto) {
    note("batch");
  }));
  std::this_thread::sleep_for(200ms);  // the batch has begun
  constexpr int kTurns = 6;
  for (int i = 0; i < kTurns; ++i) {
    const AssistantTurn turn{std::to_string(i), {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"};
    ASSERT_TRUE(client->respond(turn, [&, i](auto outcome) {
      note("turn " + std::to_string(i) + (outcome.decoded ? "" : " failed"));
    }));
  }
  ASSERT_TRUE(client->useAnswerModel({"local", *URL::fileURL("/nowhere/model", true)}, [&](auto) {
    note("choice");
  }));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return order.size() == kTurns + 2; }));
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTurns + 2));
  EXPECT_EQ(order[0], "choice") << ::testing::PrintToString(order);
  EXPECT_EQ(order[1], "batch") << ::testing::PrintToString(order);
  EXPECT_EQ(order[2], "turn 0") << "the paused turn answers once the batch has ended";
  for (int i = 1; i < kTurns; ++i) EXPECT_EQ(order[2 + i], "turn " + std::to_string(i) + " failed") << "after the choice";
}

// Open previews hold decoders; once every connection has closed they are
// freed (here after half a second idle) and the memory goes back.
TEST(WorkerLimitsTest, MemoryGoesBackOnceEveryConnectionHasClosed) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's allocator holds freed memory in quarantine";
#endif
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  WorkerProcess worker(testing::kScriptedWorkerProgram, {std::string(testing::kIdleDecoderMillisecondsOption), "500"});
  Received received;
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(useEnglish(*client), Reply{});
  ASSERT_EQ(ping(*client), Reply{});
  const double started = worker.residentMiB();

  auto other = worker.connect(received.callbacks());
  ASSERT_NE(other, nullptr);
  for (const std::string id : {"a", "b"}) {
    streamPreview(*client, id, *sentence);
    streamPreview(*other, id + "2", *sentence);
  }
  for (const std::string id : {"a", "b", "a2", "b2"}) ASSERT_TRUE(heardFrom(received, id)) << id;
  const double open = worker.residentMiB();
  EXPECT_GT(open - started, 60.0) << "four open previews hold their decoders";

  client->invalidate();
  other->invalidate();
  double now = open;
  for (int tick = 0; tick < 300 && now - started > 50.0; ++tick) {
    std::this_thread::sleep_for(100ms);
    now = worker.residentMiB();
  }
  EXPECT_LT(now - started, 50.0) << "from " << started << " MiB at start-up and " << open << " MiB with the previews open";
}

// The platform's recogniser starts each later English utterance with a
// space, and the preview text joins the utterances as they come.
TEST(WorkerLimitsTest, AnEnglishPreviewOfTwoUtterancesHasOneSpaceBetweenThem) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) GTEST_SKIP() << "espeak-ng or sox is not installed (scripts/setup installs them)";
  WorkerProcess worker;
  Received received;
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(useEnglish(*client), Reply{});

  std::vector<float> twice = *sentence;
  twice.resize(twice.size() + 24000, 0.0f);  // a second and a half apart: two utterances
  twice.insert(twice.end(), sentence->begin(), sentence->end());
  streamPreview(*client, "p", twice);
  EXPECT_TRUE(received.waitForOne([](const std::string& text) { return text.find("test hello") != std::string::npos; }))
      << ::testing::PrintToString(received.all());
  for (const auto& text : received.all()) EXPECT_EQ(text.find("testhello"), std::string::npos) << text;
}

}  // namespace
}  // namespace nuvaro::worker
