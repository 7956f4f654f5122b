// What NuvaroWorker holds under heavy and hostile peers, through the built
// program: a stalled announcement of the largest payload, previews beyond
// the decoder cap, the memory given back once the connections close, and
// an English preview of two utterances.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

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
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(useEnglish(*client), Reply{});

  streamPreview(*client, "a", *sentence);
  ASSERT_TRUE(heardFrom(received, "a"));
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
