// Random frame sequences against the running worker: byte noise and broken
// frames after a hello end only their own connection, and random calls of
// every method, with arguments from valid documents to noise, each get
// exactly one reply that never carries data and text together.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <random>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "worker/protocol/xpc_protocols.h"
#include "worker/service/tests/worker_process.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using platform::ipc::Argument;
using platform::ipc::Message;
using platform::ipc::Reply;

// Sends a worker frames and arguments that an ordinary client would not, and checks that it goes
// on answering. Two tests write to raw sockets beside a normal client, whose pings show that the
// worker still serves; the other two work through clients alone and count replies in atomics,
// since the callbacks run on other threads than the senders. Each test starts its own worker, and
// the random ones use fixed seeds so that their choices repeat from run to run. The raw connection
// is -1 on failure, and otherwise the caller has to close it.
int connectRaw(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The length runs from 0 to `most` inclusive, so empty noise occurs too. The generator is taken by
// reference: each call moves the one seeded sequence on.
std::string noise(std::mt19937& random, std::size_t most) {
  std::string bytes(std::uniform_int_distribution<std::size_t>(0, most)(random), '\0');
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Documents that decode as some wire type, to be sent as any method's argument.
std::vector<std::string> documents() {
  // The choices below point at a folder with no model, so they decode but give the worker nothing
  // to load. The last row holds what does not decode as a request: empty input, bare JSON values,
  // a document cut short and bytes that are not UTF-8.
  const auto model = SpeakerEmbeddingModelChoice{"m", *URL::fileURL("/nowhere", true)};
  return {
      *EnrichmentRequest{{{true, "自分", "明日行きます"}}, {}, "ja"}.encoded(),
      *SupersedeRequest{{{"1日", "会議", {"A社"}}}, {{"2日", "会議", {"A社"}}}, "ja"}.encoded(),
      *TranscriptionModelChoice{"m", "coreml", *URL::fileURL("/nowhere", true)}.encoded(),
      *TranscriptionModelChoice{"s", "system", *URL::fileURL("/nowhere", true)}.encoded(),
      *DiarizationModelChoice{"d", *URL::fileURL("/nowhere", true)}.encoded(),
      *EmbedRequest{{"a", "b"}}.encoded(),
      *AssistantTurn{"t", {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 16, "ja"}.encoded(),
      *AnswerModelChoice{"a", *URL::fileURL("/nowhere", true)}.encoded(),
      *UserVoiceRequest{model, {}}.encoded(),
      *UserVoiceChoice{model, {"m", {1.0f, 0.0f}}}.encoded(),
      *RememberedVoicesChoice{model, {{"v", {0.0f, 1.0f}}}}.encoded(),
      *SpeakerRequest{platform::UUID::random(), "s", false}.encoded(),
      "", "null", "{}", "[]", "{\"id\":", "\xff\xfe",
  };
}

TEST(WorkerFramesFuzzTest, BrokenFramesEndOnlyTheirConnection) {
  testing::WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr);
  std::mt19937 random(20261227);
  for (int round = 0; round < 60; ++round) {
    const int fd = connectRaw(worker.socketPath());
    ASSERT_GE(fd, 0);
    std::string bytes;
    // Rounds 0 to 3 show the mix: a hello with true and a framed noise header; bare noise; a hello
    // with false and then noise; the unknown call without a hello.
    if (round % 2 == 0) bytes = platform::ipc::encodeFrame(platform::ipc::encodeHello({round % 4 == 0}));
    if (round % 3 == 0) {
      // A well-framed header of noise, or a call of no known method.
      const std::string header = round % 6 == 0 ? noise(random, 64) : R"({"call":"launchMissiles:","seq":1,"args":[]})";
      bytes += platform::ipc::encodeFrame({header, noise(random, 32)});
    } else {
      bytes += noise(random, 512);
    }
    (void)!write(fd, bytes.data(), bytes.size());
    // Closed without reading, so each of these peers also leaves while the worker may still be
    // handling its bytes.
    close(fd);
  }
  // This client connected before the noise began, so its ping shows that both the process and an
  // older connection survived.
  const auto ping = testing::await<Done, NoFailure>([&](auto done) { return client->ping(done); });
  EXPECT_EQ(ping.raw, Reply{});
}

TEST(WorkerFramesFuzzTest, AHostThatDoesNotReadHoldsUpNoOne) {
  testing::WorkerProcess worker;
  auto client = worker.connect();
  ASSERT_NE(client, nullptr);
  const int fd = connectRaw(worker.socketPath());
  ASSERT_GE(fd, 0);
  // Calls whose replies are never read, far more than the socket buffers hold.
  std::string calls = platform::ipc::encodeFrame(platform::ipc::encodeHello({true}));
  for (std::uint64_t seq = 1; seq <= 40000; ++seq) {
    calls += platform::ipc::encodeFrame(*platform::ipc::encodeCall({{"pingWithReply:", {}}, seq}));
  }
  // Needs its own thread: write blocks once the socket buffers are full, and the pings below have
  // to run meanwhile.
  std::thread writer([&] {
    for (std::size_t at = 0; at < calls.size();) {
      const ssize_t n = write(fd, calls.data() + at, calls.size() - at);
      if (n <= 0) break;
      // A write may take only part of the bytes, so the next one starts where it stopped.
      at += static_cast<std::size_t>(n);
    }
  });
  for (int i = 0; i < 20; ++i) {
    const auto ping = testing::await<Done, NoFailure>([&](auto done) { return client->ping(done); });
    ASSERT_EQ(ping.raw, Reply{});
  }
  // Joined before the close, because the thread still uses the descriptor. It ends only if the
  // worker keeps reading or closes that connection; a worker that merely stopped reading would
  // hang the test here.
  writer.join();
  close(fd);
  const auto ping = testing::await<Done, NoFailure>([&](auto done) { return client->ping(done); });
  EXPECT_EQ(ping.raw, Reply{});
}

TEST(WorkerFramesFuzzTest, EightConnectionsAtOnceLoseAndDoubleNoReply) {
  constexpr int kConnections = 8;
  constexpr int kCallsEach = 100;
  // The counters come before the worker and the clients, so they outlive the callbacks that refer
  // to them.
  std::atomic<int> replies = 0;
  std::atomic<int> wrong = 0;  // a reply other than its call's
  testing::WorkerProcess worker;
  std::vector<std::unique_ptr<WorkerClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(worker.connect());
    ASSERT_NE(clients.back(), nullptr);
  }
  std::vector<std::thread> senders;
  for (auto& client : clients) {
    // The client pointer is copied into the thread, because the loop variable it comes from is
    // gone once the loop moves on.
    senders.emplace_back([&, c = client.get()] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string stream = "stream-" + std::to_string(i);
        // The three kinds expect different replies, so one delivered to a call of another kind
        // shows up in `wrong`. Of 100 calls, 34 are pings and 33 each of the others.
        switch (i % 3) {
          case 0: c->ping([&](auto o) { ++replies, wrong += o.raw != Reply{}; }); break;
          case 1:
            // Nothing was transcribed under these stream names, so the expected collection is the
            // empty one.
            c->takeConversationVoices(stream, [&](auto o) {
              ++replies, wrong += !(o.decoded && *o.decoded == ConversationVoices::none);
            });
            break;
          default:
            c->embed(EmbedRequest{{stream}}, [&](auto o) { ++replies, wrong += o.raw != Reply{std::nullopt, "unavailable"}; });
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  // Joining the senders ends the sending only; replies may still be on their way, and the deadline
  // keeps a lost one from hanging the test.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (replies < kConnections * kCallsEach && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(100ms);  // a doubled reply would arrive about now
  // Exact equality catches both errors: a lost reply leaves the count below 800, a doubled one
  // takes it above.
  EXPECT_EQ(replies, kConnections * kCallsEach);
  EXPECT_EQ(wrong, 0);
}

TEST(WorkerFramesFuzzTest, EveryReplyingCallGetsOneReply) {
  constexpr int kMessages = 300;
  // Before the client, whose reader thread counts into them.
  std::vector<std::atomic<int>> repliesOf(kMessages);
  std::atomic<int> replies = 0;
  std::atomic<int> bothPresent = 0;
  testing::WorkerProcess worker;
  testing::Received received;
  auto client = worker.connect(received.callbacks());
  ASSERT_NE(client, nullptr);
  std::mt19937 random(1227);
  const auto docs = documents();
  const std::vector<std::string> texts{"", "ja", "fr", "t", "p", "any", "\xe6\x97\xa5"};
  // The list must not be empty, or size() - 1 would wrap round. It returns a copy, whose life the
  // reference to `method` below extends.
  const auto pick = [&](const auto& list) { return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)]; };

  int calls = 0;
  for (int i = 0; i < kMessages; ++i) {
    const auto& method = pick(kWorkerXPC);
    std::vector<Argument> arguments;
    for (const auto& argument : method.arguments) {
      // Arguments follow the method's own table, so their number and kinds are right and only
      // their contents are random.
      switch (argument.kind) {
        case ArgumentKind::text: arguments.push_back(Argument::text(pick(texts))); break;
        case ArgumentKind::pcm: arguments.push_back(Argument::data(noise(random, 1024))); break;
        case ArgumentKind::optionalJson:
          // One time in three the argument is left out; otherwise it falls through and gets a
          // document like a required one.
          if (random() % 3 == 0) {
            arguments.push_back(Argument::absent());
            break;
          }
          [[fallthrough]];
        case ArgumentKind::json: {
          std::string document = random() % 4 == 0 ? noise(random, 64) : pick(docs);
          // Flips one bit in about a quarter of the documents, which turns '{' into '[' or changes
          // a letter's case: nearly valid input that gets further than noise. The check for empty
          // avoids a remainder by zero.
          if (!document.empty() && random() % 4 == 0) document[random() % document.size()] ^= 0x20;
          arguments.push_back(Argument::data(std::move(document)));
          break;
        }
      }
    }
    Message message{std::string(method.selector), std::move(arguments)};
    // Methods without a reply are sent but not counted, so their entries in `repliesOf` stay 0.
    if (method.reply == ReplyKind::none) {
      ASSERT_TRUE(client->connection()->send(std::move(message)));
      continue;
    }
    ++calls;
    // The index is captured by value, since the callback runs after the loop has moved on. An
    // absent reply is not counted, so it leaves the total short.
    ASSERT_TRUE(client->connection()->call(std::move(message), [&, i](std::optional<Reply> reply) {
      if (!reply) return;
      ++repliesOf[i];
      if (reply->data && reply->text) ++bothPresent;
      ++replies;
    }));
  }
  const auto until = std::chrono::steady_clock::now() + 120s;
  while (replies < calls && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(replies, calls);
  // The total alone would miss one lost reply made up for by a doubled one. With at most one each
  // and the total equal to the calls, each replying call got exactly one.
  for (const auto& count : repliesOf) EXPECT_LE(count, 1);
  EXPECT_EQ(bothPresent, 0);
  // All the messages went over this one connection, so bad arguments may cost a call its result
  // but not the client its connection.
  EXPECT_TRUE(client->isValid());
  EXPECT_EQ(worker.stop(), 0);
}

}  // namespace
}  // namespace nuvaro::worker
