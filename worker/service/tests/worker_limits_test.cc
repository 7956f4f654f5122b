// What NuvaroWorker holds under heavy and hostile peers, through the built
// program: a stalled announcement of the largest payload, previews beyond
// the decoder cap, the memory given back once the connections close, an
// English preview of two utterances, and peers that stall mid-frame, send
// slowly or leave while their frames wait for payload room.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "platform/ipc/testing/raw_socket.h"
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

using platform::testing::endsFromTheOtherSide;
using platform::testing::openAndQuiet;
using platform::testing::readByTheOtherSide;
using platform::testing::sendAll;

constexpr std::size_t kMiB = 1024 * 1024;
// The payload budget of the tests below: 16 MiB, 15 of them for large
// payloads, with frames of 8 MiB in place of the largest.
constexpr std::size_t kBudget = 16 * kMiB;

// A raw socket to the worker that has said hello; closed when it goes.
struct RawPeer {
  explicit RawPeer(const WorkerProcess& worker) : fd(platform::testing::connectTo(worker.socketPath())) {
    if (fd >= 0 && !sendAll(fd, platform::testing::helloBytes())) fd = (::close(fd), -1);
  }
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;
  int fd;
};

// Begins a transcription whose audio is `announced` bytes long with `sent`
// of them, and stalls; true once the worker has read them.
bool stallInside(const RawPeer& peer, std::size_t announced, std::size_t sent) {
  return peer.fd >= 0 &&
         sendAll(peer.fd, platform::testing::dataCallPrefix("transcribeWithPcm:speakers:reply:", announced, 1, 1) + std::string(sent, '\0')) &&
         readByTheOtherSide(peer.fd);
}

// An embedding request of `bytes` of text; Japanese embeddings are
// unavailable here, so its reply is quick once its frame has come whole.
std::future<Outcome<EmbedResult, EnrichmentFailure>> embedText(WorkerClient& client, std::size_t bytes) {
  auto promise = std::make_shared<std::promise<Outcome<EmbedResult, EnrichmentFailure>>>();
  auto future = promise->get_future();
  if (!client.embed(EmbedRequest{{std::string(bytes, 'x')}}, [promise](auto outcome) { promise->set_value(std::move(outcome)); })) {
    promise->set_value({std::nullopt, std::unexpected(std::nullopt)});
  }
  return future;
}

std::vector<std::string> budgetOptions(std::chrono::milliseconds stallLimit) {
  return {std::string(testing::kPayloadBudgetOption), std::to_string(kBudget), std::string(testing::kFrameStallMillisecondsOption),
          std::to_string(stallLimit.count())};
}

// Two peers stall inside large frames: both half-way through 8 MiB (the
// second then waits for room, first in line), or with large frames holding
// all they may between them. A frame with a small payload from a third
// connection is answered while both are still open; a 1 MiB one, which
// would pass the first in line or cannot fit, once they have been closed
// for stalling; and the connection that sent them stays open.
TEST(WorkerPeersTest, ASmallFrameIsAnsweredWhileStalledPeersHoldTheBudget) {
  struct Case {
    const char* what;
    std::size_t second;  // the second stalled frame's length
    bool secondWaits;    // whether its last byte waits for room
  };
  for (const Case& c : {Case{"two stall half-way through 8 MiB", 8 * kMiB, true},
                        Case{"large frames hold all they may", 7 * kMiB, false}}) {
    SCOPED_TRACE(c.what);
    WorkerProcess worker(testing::kScriptedWorkerProgram, budgetOptions(5s));
    auto client = worker.connect();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(ping(*client), Reply{});
    RawPeer first(worker), second(worker);
    ASSERT_TRUE(stallInside(first, 8 * kMiB, 4 * kMiB + 1));
    ASSERT_TRUE(stallInside(second, c.second, 4 * kMiB));
    ASSERT_TRUE(sendAll(second.fd, std::string(1, '\0')));  // past the room it has
    if (!c.secondWaits) {
      ASSERT_TRUE(readByTheOtherSide(second.fd));
    }

    auto small = embedText(*client, 2);  // {"texts":["xx"]}, 15 bytes
    ASSERT_EQ(small.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(small.get().raw, (Reply{std::nullopt, "unavailable"}));
    EXPECT_TRUE(openAndQuiet(first.fd));
    EXPECT_TRUE(openAndQuiet(second.fd));

    auto large = embedText(*client, kMiB);
    ASSERT_EQ(large.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(large.get().raw, (Reply{std::nullopt, "unavailable"}));
    EXPECT_FALSE(openAndQuiet(first.fd) && openAndQuiet(second.fd)) << "answered before a stalled peer was closed";

    EXPECT_TRUE(endsFromTheOtherSide(first.fd));
    EXPECT_TRUE(endsFromTheOtherSide(second.fd));
    EXPECT_TRUE(client->isValid());
    EXPECT_EQ(ping(*client), Reply{});
  }
}

// A peer stalls half-way through an 8 MiB frame while two live connections
// each send one of 8 MiB, which cannot complete beside it: once it has been
// closed for stalling, both are answered on connections that stay open.
TEST(WorkerPeersTest, LiveFramesBehindAStalledPeerAreAnsweredOnceItIsClosed) {
  WorkerProcess worker(testing::kScriptedWorkerProgram, budgetOptions(1s));
  std::vector<std::unique_ptr<WorkerClient>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(worker.connect());
    ASSERT_NE(clients.back(), nullptr);
    ASSERT_EQ(ping(*clients.back()), Reply{});
  }
  RawPeer stalled(worker);
  ASSERT_TRUE(stallInside(stalled, 8 * kMiB, 4 * kMiB + 1));
  std::vector<std::future<Outcome<EmbedResult, EnrichmentFailure>>> replies;
  for (auto& client : clients) replies.push_back(embedText(*client, 8 * kMiB));
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].wait_for(60s), std::future_status::ready) << i;
    EXPECT_EQ(replies[i].get().raw, (Reply{std::nullopt, "unavailable"})) << i;
    EXPECT_TRUE(clients[i]->isValid()) << i;
    EXPECT_EQ(ping(*clients[i]), Reply{}) << i;
  }
  EXPECT_TRUE(endsFromTheOtherSide(stalled.fd));
}

// A peer that sends its call a byte at a time, each well within the stall
// limit, for longer than the limit in all, keeps its connection and gets
// its reply.
TEST(WorkerPeersTest, ASlowPeerThatKeepsSendingKeepsItsConnection) {
  WorkerProcess worker(testing::kScriptedWorkerProgram, budgetOptions(1s));
  ASSERT_NE(worker.connect(), nullptr);  // listening
  RawPeer slow(worker);
  ASSERT_GE(slow.fd, 0);
  auto call = platform::ipc::encodeCall({{"embedWithRequest:reply:", {platform::ipc::Argument::data(R"({"texts":["slow"]})")}}, 1});
  ASSERT_TRUE(call);
  const std::string bytes = platform::ipc::encodeFrame(*call);
  for (const char byte : bytes) {
    ASSERT_TRUE(sendAll(slow.fd, std::string_view(&byte, 1)));
    std::this_thread::sleep_for(40ms);
  }
  std::vector<platform::ipc::Frame> replies;
  ASSERT_TRUE(platform::testing::readFrames(slow.fd, 1, &replies));
  EXPECT_NE(replies[0].header.find("unavailable"), std::string::npos) << replies[0].header;
  EXPECT_TRUE(openAndQuiet(slow.fd));
}

// Two peers whose frames wait for room beside a stalled one leave: the
// worker closes their sockets, and their room comes back, so a frame that
// needs it is answered while the stalled peer still holds its own.
TEST(WorkerPeersTest, PeersThatLeaveWhileTheirFramesWaitGiveTheirRoomBack) {
  WorkerProcess worker(testing::kScriptedWorkerProgram, budgetOptions(60s));
  auto client = worker.connect();
  ASSERT_NE(client, nullptr);
  ASSERT_EQ(ping(*client), Reply{});
  RawPeer stalled(worker);
  ASSERT_TRUE(stallInside(stalled, 8 * kMiB, 4 * kMiB + 1));
  const std::size_t files = worker.openFiles();
  {
    // Each fills the room it has and sends a byte past it: 4 and 2 MiB of
    // 8, and neither may double now.
    RawPeer first(worker), second(worker);
    ASSERT_TRUE(stallInside(first, 8 * kMiB, 4 * kMiB));
    ASSERT_TRUE(stallInside(second, 8 * kMiB, 2 * kMiB));
    ASSERT_TRUE(sendAll(first.fd, std::string(1, '\0')) && sendAll(second.fd, std::string(1, '\0')));
    EXPECT_GT(worker.openFiles(), files);
  }
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (worker.openFiles() != files && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(worker.openFiles(), files) << "the sockets of the peers that left are closed";
  auto reply = embedText(*client, 7 * kMiB - 64);  // fits beside the stalled 8 MiB only
  ASSERT_EQ(reply.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(reply.get().raw, (Reply{std::nullopt, "unavailable"}));
  EXPECT_TRUE(openAndQuiet(stalled.fd));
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
