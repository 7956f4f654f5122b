#include "platform/ipc/connection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/frame.h"
#include "platform/ipc/listener.h"
#include "platform/ipc/testing/raw_socket.h"
#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform::ipc {
namespace {

using namespace std::chrono_literals;

const auto kServer = std::make_shared<const Interface>(Interface{{
    {"echo:reply:", {ArgumentKind::text}, true},
    {"blob:reply:", {ArgumentKind::data, ArgumentKind::optionalData}, true},
    {"note:", {ArgumentKind::text}, false},
    {"silent:reply:", {}, true},
}});
const auto kCallbacks = std::make_shared<const Interface>(Interface{{{"tell:", {ArgumentKind::text}, false}}});

// A serving end that echoes texts, joins data, and tells the client of every note.
struct EchoServer {
  std::mutex mutex;
  std::vector<std::string> notes;
  std::atomic<int> invalidations = 0;
  std::atomic<bool> configured = false;
  std::vector<ReplySender> unanswered;

  Configure configure() {
    return [this](const std::shared_ptr<Connection>& connection) {
      configured = true;
      std::weak_ptr<Connection> weak = connection;
      return Handlers{
          [this, weak](Message message, std::optional<ReplySender> reply) {
            if (message.method == "echo:reply:") {
              (*reply)(Reply{std::nullopt, message.arguments[0].bytes});
            } else if (message.method == "blob:reply:") {
              std::string joined = message.arguments[0].bytes;
              if (message.arguments[1].kind == Argument::Kind::data) joined += "|" + message.arguments[1].bytes;
              (*reply)(Reply{joined, std::nullopt});
              (*reply)(Reply{std::nullopt, "a second reply is dropped"});
            } else if (message.method == "note:") {
              std::lock_guard lock(mutex);
              notes.push_back(message.arguments[0].bytes);
              if (auto connection = weak.lock()) connection->send(Message{"tell:", {Argument::text("heard " + message.arguments[0].bytes)}});
            } else {
              std::lock_guard lock(mutex);
              unanswered.push_back(*reply);
            }
          },
          [this] { ++invalidations; }};
    };
  }
};

struct Client {
  std::mutex mutex;
  std::vector<std::string> told;
  std::promise<void> invalidated;
  std::atomic<int> invalidations = 0;

  Handlers handlers() {
    return Handlers{[this](Message message, std::optional<ReplySender>) {
                      std::lock_guard lock(mutex);
                      told.push_back(message.arguments[0].bytes);
                    },
                    [this] {
                      if (++invalidations == 1) invalidated.set_value();
                    }};
  }
};

std::optional<Reply> callAndWait(Connection& connection, Message message) {
  std::promise<std::optional<Reply>> promise;
  auto future = promise.get_future();
  EXPECT_TRUE(connection.call(std::move(message), [&](std::optional<Reply> reply) { promise.set_value(std::move(reply)); }));
  if (future.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no reply";
    return std::nullopt;
  }
  return future.get();
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    auto serving = Connection::adopt(fds[0], Endpoint{kServer, kCallbacks}, server.configure());
    ASSERT_TRUE(serving);
    serving_ = *serving;
    auto connected = Connection::client(fds[1], Endpoint{kCallbacks, kServer}, client.handlers());
    ASSERT_TRUE(connected);
    connection = *connected;
  }

  // The serving end ends with the client's, before the handlers' owners go.
  void TearDown() override {
    if (connection) connection->invalidate();
    for (int i = 0; i < 1000 && serving_ && serving_->isValid(); ++i) std::this_thread::sleep_for(10ms);
    if (server.configured) {
      for (int i = 0; i < 1000 && server.invalidations == 0; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(server.invalidations, 1);
    }
    serving_.reset();
  }

  EchoServer server;
  Client client;
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Connection> serving_;
};

TEST_F(ConnectionTest, CallsGetTheirRepliesAndDataIsRawBytes) {
  EXPECT_EQ(callAndWait(*connection, Message{"echo:reply:", {Argument::text("こんにちは")}}),
            (Reply{std::nullopt, "こんにちは"}));
  const std::string notJson("\x00\xff\xfe", 3);
  EXPECT_EQ(callAndWait(*connection, Message{"blob:reply:", {Argument::data(notJson), Argument::absent()}}),
            (Reply{notJson, std::nullopt}));
  EXPECT_EQ(callAndWait(*connection, Message{"blob:reply:", {Argument::data("a"), Argument::data(std::string(200000, 'b'))}}),
            (Reply{"a|" + std::string(200000, 'b'), std::nullopt}));
  // The reply after the first was dropped: the next call still gets its own.
  EXPECT_EQ(callAndWait(*connection, Message{"echo:reply:", {Argument::text("next")}}), (Reply{std::nullopt, "next"}));
}

TEST_F(ConnectionTest, OneWayMessagesAndCallbacksArrive) {
  EXPECT_TRUE(connection->send(Message{"note:", {Argument::text("one")}}));
  EXPECT_TRUE(connection->send(Message{"note:", {Argument::text("two")}}));
  callAndWait(*connection, Message{"echo:reply:", {Argument::text("sync")}});
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(client.mutex);
      if (client.told.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(client.mutex);
  EXPECT_EQ(client.told, (std::vector<std::string>{"heard one", "heard two"}));
}

TEST_F(ConnectionTest, UndeclaredCallsAreNotSent) {
  EXPECT_FALSE(connection->call(Message{"other:", {}}, [](std::optional<Reply>) {}));
  EXPECT_FALSE(connection->call(Message{"echo:reply:", {Argument::data("x")}}, [](std::optional<Reply>) {}));
  EXPECT_FALSE(connection->call(Message{"note:", {Argument::text("x")}}, [](std::optional<Reply>) {}));
  EXPECT_FALSE(connection->send(Message{"echo:reply:", {Argument::text("x")}}));
  EXPECT_FALSE(connection->call(Message{"echo:reply:", {Argument::text("\xff")}}, [](std::optional<Reply>) {}));
  EXPECT_TRUE(connection->isValid());
}

TEST_F(ConnectionTest, PendingCallsEndWithoutReplyWhenTheConnectionIsLost) {
  std::promise<std::optional<Reply>> promise;
  ASSERT_TRUE(connection->call(Message{"silent:reply:", {}}, [&](std::optional<Reply> reply) { promise.set_value(reply); }));
  for (int i = 0; i < 500 && [&] { std::lock_guard lock(server.mutex); return server.unanswered.empty(); }(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  connection->invalidate();
  auto future = promise.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(future.get(), std::nullopt);
  connection->invalidate();
  EXPECT_EQ(client.invalidations, 1);
  for (int i = 0; i < 500 && server.invalidations == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server.invalidations, 1);
  // A call on an ended connection ends at once.
  bool ended = false;
  EXPECT_TRUE(connection->call(Message{"echo:reply:", {Argument::text("late")}}, [&](std::optional<Reply> reply) { ended = !reply; }));
  EXPECT_TRUE(ended);
  std::lock_guard lock(server.mutex);
  server.unanswered.front()(Reply{});  // a reply after invalidation is dropped
}

TEST_F(ConnectionTest, EveryCallGetsExactlyItsOwnReplyUnderConcurrency) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  std::atomic<int> wrong = 0;
  std::atomic<int> replies = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::future<void>> waits;
      std::vector<std::shared_ptr<std::promise<void>>> promises;
      for (int i = 0; i < kCalls; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        auto done = std::make_shared<std::promise<void>>();
        waits.push_back(done->get_future());
        auto calls = std::make_shared<std::atomic<int>>(0);
        connection->call(Message{"echo:reply:", {Argument::text(text)}}, [&, text, done, calls](std::optional<Reply> reply) {
          if (!reply || reply->text != text || ++*calls != 1) ++wrong;
          ++replies;
          done->set_value();
        });
      }
      for (auto& wait : waits) wait.wait();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(replies, kThreads * kCalls);
}

TEST(ConnectionPeerTest, APeerThatBreaksTheProtocolIsDropped) {
  // Without a hello the connection is never configured: nobody to tell.
  {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EchoServer server;
    ASSERT_TRUE(Connection::adopt(fds[0], Endpoint{kServer, kCallbacks}, server.configure()));
    const auto call = encodeFrame(Frame{R"({"call":"note:","args":[{"text":"x"}]})", ""});
    ASSERT_EQ(::write(fds[1], call.data(), call.size()), static_cast<ssize_t>(call.size()));
    char byte;
    EXPECT_EQ(::read(fds[1], &byte, 1), 0);
    ::close(fds[1]);
    EXPECT_TRUE(server.notes.empty());
  }
  const std::vector<std::string> streams{
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) + encodeFrame(Frame{"not json", ""}),
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) +
          encodeFrame(Frame{R"({"call":"unknown:","args":[]})", ""}),
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) +
          encodeFrame(Frame{"{\"call\":\"note:\",\"args\":[{\"text\":\"\xc3\x28\"}]}", ""}),
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) + framePrefix("{}", kMaxPayloadBytes + 1),
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) + encodeFrame(Frame{R"({"reply":5})", ""}),
      encodeFrame(Frame{R"({"hello":{"exports":false}})", ""}) + std::string("\x02\x00\x00", 3),  // truncated, then EOF
  };
  for (const auto& stream : streams) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    EchoServer server;
    ASSERT_TRUE(Connection::adopt(fds[0], Endpoint{kServer, kCallbacks}, server.configure()));
    ASSERT_EQ(::write(fds[1], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ::shutdown(fds[1], SHUT_WR);
    char byte;
    EXPECT_EQ(::read(fds[1], &byte, 1), 0);  // the server closed its end
    ::close(fds[1]);
    for (int i = 0; i < 500 && server.invalidations == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(server.invalidations, 1);
    EXPECT_TRUE(server.notes.empty());
  }
}

TEST(ConnectionPeerTest, AWriteToAVanishedPeerDoesNotRaiseSIGPIPE) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Client client;
  auto connection = Connection::client(fds[1], Endpoint{kCallbacks, kServer}, client.handlers());
  ASSERT_TRUE(connection);
  ::close(fds[0]);
  (*connection)->send(Message{"note:", {Argument::text(std::string(100000, 'x'))}});
  ASSERT_EQ(client.invalidated.get_future().wait_for(10s), std::future_status::ready);
}

// Runs `body` in a child process as uid 65534 and returns its exit status.
int asNobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ConnectionPeerTest, APeerOfAnotherUserIsRefusedByTheListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  testing::TemporaryFolder folder;
  const std::string path = (folder / "worker").string();
  EchoServer server;
  std::atomic<int> configured = 0;
  auto listener = Listener::listen(path, Endpoint{kServer, kCallbacks}, [&](const std::shared_ptr<Connection>& connection) {
    ++configured;
    return server.configure()(connection);
  });
  ASSERT_TRUE(listener);
  // Open the way so that only the peer check stands between the two.
  ::chmod(folder.path().c_str(), 0711);
  ::chmod(path.c_str(), 0777);
  const int status = asNobody([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 4;
    const auto hello = encodeFrame(Frame{R"({"hello":{"exports":false}})", ""});
    [[maybe_unused]] auto sent = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
    char byte;
    return ::read(fd, &byte, 1) <= 0 ? 0 : 5;  // closed (or reset) without a word
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(configured, 0);
}

TEST(ConnectionPeerTest, AnAdoptedSocketOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  int channel[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
  // The child makes a socketpair as uid 65534 and hands one end over.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) ::_exit(4);
    char byte = 0;
    iovec part{&byte, 1};
    char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pair[0], sizeof(int));
    ::_exit(::sendmsg(channel[1], &message, 0) == 1 ? 0 : 5);
  }
  char byte;
  iovec part{&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ASSERT_EQ(::recvmsg(channel[0], &message, 0), 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(CMSG_FIRSTHDR(&message)), sizeof(int));
  EXPECT_FALSE(peerIsSameUser(fd));
  EchoServer server;
  EXPECT_EQ(Connection::adopt(fd, Endpoint{kServer, kCallbacks}, server.configure()), std::unexpected(IpcError::peerRefused));
  ::close(channel[0]);
  ::close(channel[1]);
}

}  // namespace
}  // namespace nuvaro::platform::ipc

namespace nuvaro::platform::ipc {
namespace {

using testing::endsFromTheOtherSide;
using testing::openAndQuiet;
using testing::readFrames;
using testing::sendAll;

const std::string kHello = testing::helloBytes();

std::string blobCallPrefix(std::size_t length, int sequence = 1) { return testing::dataCallPrefix("blob:reply:", length, sequence, 1); }

// A serving end over one end of a socket pair, the other end raw for the
// test; `ended` is ready once the serving end has ended and given back its
// payload room.
struct RawPeer {
  explicit RawPeer(Endpoint endpoint) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    fd = fds[1];
    auto promise = std::make_shared<std::promise<void>>();
    ended = promise->get_future();
    EXPECT_TRUE(Connection::adopt(fds[0], std::move(endpoint), server.configure(), [promise] { promise->set_value(); }));
  }
  // Waits for the serving end to end: its handlers use `server`.
  ~RawPeer() {
    if (fd >= 0) ::close(fd);
    ended.wait();
  }
  void close() {
    ::close(fd);
    fd = -1;
  }
  EchoServer server;
  int fd = -1;
  std::future<void> ended;
};

Endpoint servingEndpoint(std::shared_ptr<PayloadBudget> budget, std::chrono::milliseconds stallLimit = kDefaultFrameStallLimit) {
  return Endpoint{kServer, kCallbacks, kMaxQueuedBytes, std::move(budget), stallLimit};
}

// A peer that stops reading fills the socket, then the writer's queue: past
// its cap a new call is refused, and the connection and every call queued
// before it go on, arriving once the peer reads again.
TEST(ConnectionQueueTest, CallsPastTheQueueCapAreRefusedAndTheConnectionGoesOn) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Client client;
  Endpoint endpoint{kCallbacks, kServer, 1024 * 1024};
  auto connection = Connection::client(fds[1], endpoint, client.handlers());
  ASSERT_TRUE(connection);
  const std::string note(64 * 1024, 'n');
  std::size_t sent = 0;
  std::expected<void, SendError> last;
  while ((last = (*connection)->call(Message{"blob:reply:", {Argument::data(note), Argument::absent()}}, [](std::optional<Reply>) {}))) {
    ++sent;
    ASSERT_LT(sent, 1000u) << "the queue never filled";
  }
  EXPECT_EQ(last, std::unexpected(SendError::queueFull));
  EXPECT_TRUE((*connection)->isValid());

  std::vector<Frame> frames;
  ASSERT_TRUE(readFrames(fds[0], 1 + sent, &frames));  // the hello and every call sent
  EXPECT_TRUE((*connection)->isValid());
  EXPECT_NE(frames.back().header.find("\"seq\":" + std::to_string(sent)), std::string::npos) << frames.back().header;
  EXPECT_TRUE((*connection)->send(Message{"note:", {Argument::text("after")}}));
  (*connection)->invalidate();
  client.invalidated.get_future().wait();  // before the handlers' owner goes
  ::close(fds[0]);
}

// The same when the serving end stops reading because a stalled peer holds
// its payload budget: the client's calls past its queue cap are refused,
// its connection survives, and once the stalled peer is gone every call it
// sent is answered.
TEST(ConnectionQueueTest, AServingEndThatHoldsReadingBackEndsNoHealthyConnection) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);  // 960 KiB for large payloads
  RawPeer holder(servingEndpoint(budget));
  ASSERT_TRUE(sendAll(holder.fd, kHello + blobCallPrefix(900 * 1024) + std::string(512 * 1024 + 1, 'h')));
  while (budget->held() < 900u * 1024) std::this_thread::yield();

  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  EchoServer server;
  std::promise<void> serverEnded;
  ASSERT_TRUE(Connection::adopt(fds[0], servingEndpoint(budget), server.configure(), [&] { serverEnded.set_value(); }));
  Client client;
  auto connection = Connection::client(fds[1], Endpoint{kCallbacks, kServer, 1024 * 1024}, client.handlers());
  ASSERT_TRUE(connection);
  const std::string blob(100 * 1024, 'b');
  std::mutex mutex;
  std::condition_variable answered;
  std::size_t sent = 0, replies = 0;
  std::expected<void, SendError> last;
  while ((last = (*connection)->call(Message{"blob:reply:", {Argument::data(blob), Argument::absent()}}, [&](std::optional<Reply> reply) {
            std::lock_guard lock(mutex);
            replies += reply && reply->data == blob;
            answered.notify_all();
          }))) {
    ++sent;
    ASSERT_LT(sent, 1000u) << "the queue never filled";
  }
  EXPECT_EQ(last, std::unexpected(SendError::queueFull));
  EXPECT_TRUE((*connection)->isValid());

  holder.close();
  {
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return replies == sent; });
  }
  EXPECT_TRUE((*connection)->isValid());
  EXPECT_EQ(callAndWait(**connection, Message{"echo:reply:", {Argument::text("after")}}), (Reply{std::nullopt, "after"}));
  (*connection)->invalidate();
  client.invalidated.get_future().wait();  // both ends are done before their handlers' owners go
  serverEnded.get_future().wait();
}

// A reply, which its caller waits for, is never dropped: past the cap the
// serving end of a peer that stops reading its replies ends the connection.
TEST(ConnectionQueueTest, RepliesPastTheQueueCapEndTheConnection) {
  RawPeer peer(Endpoint{kServer, kCallbacks, 1024 * 1024});
  ASSERT_TRUE(sendAll(peer.fd, kHello));
  const std::string payload(64 * 1024, 'r');
  for (int sequence = 1; sequence <= 64 && sendAll(peer.fd, blobCallPrefix(payload.size(), sequence) + payload); ++sequence) {
  }
  EXPECT_TRUE(endsFromTheOtherSide(peer.fd));
  peer.ended.wait();
  EXPECT_EQ(peer.server.invalidations, 1);
}

// A peer that begins a frame and then sends nothing more is closed once the
// stall limit has passed, whether its frame had room or waited for it, and
// the room goes back: a live frame waiting behind them is served.
TEST(ConnectionStallTest, StalledFramesAreClosedAndTheirRoomGoesBack) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);  // 960 KiB for large payloads
  RawPeer holder(servingEndpoint(budget, 300ms)), waiter(servingEndpoint(budget, 300ms));
  ASSERT_TRUE(sendAll(holder.fd, kHello + blobCallPrefix(900 * 1024) + std::string(512 * 1024 + 1, 'h')));  // holds 900 KiB
  while (budget->held() < 900u * 1024) std::this_thread::yield();
  ASSERT_TRUE(sendAll(waiter.fd, kHello + blobCallPrefix(200 * 1024) + "w"));                              // waits for 64
  RawPeer live(servingEndpoint(budget));
  ASSERT_TRUE(sendAll(live.fd, kHello));
  const std::string payload(600 * 1024, 'l');
  std::thread sender([&] { EXPECT_TRUE(sendAll(live.fd, blobCallPrefix(payload.size()) + payload)); });

  EXPECT_TRUE(endsFromTheOtherSide(holder.fd));
  EXPECT_TRUE(endsFromTheOtherSide(waiter.fd));
  std::vector<Frame> replies;
  ASSERT_TRUE(readFrames(live.fd, 1, &replies));
  sender.join();
  EXPECT_EQ(replies[0].payload, payload);
  holder.ended.wait();
  waiter.ended.wait();
  EXPECT_EQ(budget->held(), 0u);
}

// A peer that keeps sending, however slowly, is not cut off: here a byte at
// a time, each well within the limit, for a frame that takes several limits.
TEST(ConnectionStallTest, ASlowPeerThatKeepsSendingKeepsItsConnection) {
  RawPeer peer(servingEndpoint(std::make_shared<PayloadBudget>(), 1s));
  ASSERT_TRUE(sendAll(peer.fd, kHello));
  const std::string call = blobCallPrefix(24) + std::string(24, 's');
  for (const char byte : call) {
    ASSERT_TRUE(sendAll(peer.fd, std::string_view(&byte, 1)));
    std::this_thread::sleep_for(40ms);
  }
  std::vector<Frame> replies;
  ASSERT_TRUE(readFrames(peer.fd, 1, &replies));
  EXPECT_EQ(replies[0].payload, std::string(24, 's'));
  EXPECT_TRUE(openAndQuiet(peer.fd));
}

// A reader waiting for room still watches its socket: a peer that leaves
// meanwhile ends its connection at once, and its room goes back.
TEST(ConnectionStallTest, APeerThatLeavesWhileItsFrameWaitsGivesItsRoomBack) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  RawPeer holder(servingEndpoint(budget)), waiter(servingEndpoint(budget));
  ASSERT_TRUE(sendAll(holder.fd, kHello + blobCallPrefix(700 * 1024) + std::string(512 * 1024 + 1, 'h')));
  while (budget->held() < 700u * 1024) std::this_thread::yield();
  ASSERT_TRUE(sendAll(waiter.fd, kHello + blobCallPrefix(600 * 1024) + std::string(300 * 1024, 'w')));
  // The holder's 700 KiB and the waiter's 256, which may not double.
  while (budget->held() < 956u * 1024) std::this_thread::yield();
  waiter.close();
  waiter.ended.wait();
  EXPECT_EQ(budget->held(), 700u * 1024);
  EXPECT_TRUE(openAndQuiet(holder.fd));
}

// A frame that waits for room longer than its limit closes its connection,
// with the reason logged, rather than waiting for good.
TEST(ConnectionStallTest, AFrameWaitsForRoomWithinItsLimit) {
  auto budget = std::make_shared<PayloadBudget>(1024 * 1024);
  RawPeer holder(servingEndpoint(budget));
  Endpoint patient = servingEndpoint(budget);
  patient.roomWaitLimit = 300ms;
  RawPeer waiter(patient);
  ASSERT_TRUE(sendAll(holder.fd, kHello + blobCallPrefix(900 * 1024) + std::string(512 * 1024 + 1, 'h')));
  while (budget->held() < 900u * 1024) std::this_thread::yield();
  // The waiter's peer sends its frame whole, so it counts as waiting, not stalled.
  std::thread sender([&] { (void)sendAll(waiter.fd, kHello + blobCallPrefix(100 * 1024) + std::string(100 * 1024, 'w')); });
  EXPECT_TRUE(endsFromTheOtherSide(waiter.fd));
  sender.join();
  EXPECT_TRUE(openAndQuiet(holder.fd));
}

}  // namespace
}  // namespace nuvaro::platform::ipc
