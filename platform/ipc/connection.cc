#include "platform/ipc/connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "platform/log/logger.h"

extern char** environ;

namespace nuvaro::platform::ipc {
namespace {

const Logger& log() {
  static const Logger logger("IPC");
  return logger;
}

struct OutFrame {
  std::string prefix;  // lengths and header
  std::string payload;
  std::size_t sent = 0;  // bytes of prefix and payload already written
  std::size_t size() const { return prefix.size() + payload.size(); }
};

enum class WriteResult { done, wouldBlock, failed };

// Frames up to this size are written by the thread that sends them when the
// writer is idle, which saves two thread switches per call; larger ones
// (audio) go to the writer thread, which can block on them.
constexpr std::size_t kInlineWriteBytes = 64 * 1024;

// Writes the rest of the frame. MSG_NOSIGNAL: a host that went away must not
// end this process with SIGPIPE. With MSG_DONTWAIT it stops where the socket
// would block, keeping `sent`.
WriteResult writeFrame(int fd, OutFrame& frame, int flags) {
  while (frame.sent < frame.size()) {
    iovec parts[2];
    int count = 0;
    if (frame.sent < frame.prefix.size()) {
      parts[count++] = {frame.prefix.data() + frame.sent, frame.prefix.size() - frame.sent};
      if (!frame.payload.empty()) parts[count++] = {frame.payload.data(), frame.payload.size()};
    } else {
      const std::size_t offset = frame.sent - frame.prefix.size();
      parts[count++] = {frame.payload.data() + offset, frame.payload.size() - offset};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | flags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && (flags & MSG_DONTWAIT)) return WriteResult::wouldBlock;
    if (sent <= 0) return WriteResult::failed;
    frame.sent += static_cast<std::size_t>(sent);
  }
  return WriteResult::done;
}

bool matchesShape(const MethodShape& shape, const Message& message) {
  if (message.arguments.size() != shape.arguments.size()) return false;
  for (std::size_t i = 0; i < shape.arguments.size(); ++i) {
    const auto kind = message.arguments[i].kind;
    switch (shape.arguments[i]) {
      case ArgumentKind::text:
        if (kind != Argument::Kind::text) return false;
        break;
      case ArgumentKind::data:
        if (kind != Argument::Kind::data) return false;
        break;
      case ArgumentKind::optionalData:
        if (kind == Argument::Kind::text) return false;
        break;
    }
  }
  return true;
}

std::expected<int, IpcError> unixSocketTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return std::unexpected(IpcError::pathTooLong);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IpcError::system);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return std::unexpected(IpcError::system);
  }
  return fd;
}

}  // namespace

struct Connection::State {
  explicit State(int socket) : fd(socket) {}
  ~State() { ::close(fd); }

  const int fd;
  Endpoint endpoint;
  bool serving = false;

  std::mutex mutex;
  bool invalidated = false;
  bool peerExports = false;
  Handlers handlers;
  Configure configure;
  std::function<void()> onEnded;
  std::weak_ptr<Connection> self;
  std::shared_ptr<Connection> keepAlive;  // a serving end lives until it is invalidated
  std::map<std::uint64_t, std::function<void(std::optional<Reply>)>> pending;
  std::uint64_t nextSequence = 1;

  std::condition_variable writable;
  bool writing = false;  // a thread is writing a frame: the next waits
  std::deque<OutFrame> queue;
  std::size_t queuedBytes = 0;
};

struct ReplySender::Shared {
  std::shared_ptr<Connection::State> state;
  std::uint64_t sequence = 0;
  std::atomic<bool> sent = false;
};

namespace {

using State = Connection::State;

void invalidateState(const std::shared_ptr<State>& state) {
  std::map<std::uint64_t, std::function<void(std::optional<Reply>)>> pending;
  Handlers handlers;
  std::function<void()> onEnded;
  std::shared_ptr<Connection> keepAlive;
  {
    std::lock_guard lock(state->mutex);
    if (state->invalidated) return;
    state->invalidated = true;
    pending.swap(state->pending);
    handlers = std::move(state->handlers);
    state->handlers = {};
    onEnded = std::move(state->onEnded);
    state->onEnded = nullptr;
    state->configure = nullptr;
    keepAlive = std::move(state->keepAlive);
    state->queue.clear();
    state->queuedBytes = 0;
  }
  ::shutdown(state->fd, SHUT_RDWR);  // wakes the reader, also while it waits for room, and the writer
  state->writable.notify_all();
  for (auto& [sequence, onReply] : pending) onReply(std::nullopt);
  if (handlers.onInvalidated) handlers.onInvalidated();
  handlers = {};
  if (onEnded) onEnded();
  keepAlive.reset();  // may end the Connection object, on this thread
}

// Queues a frame for the writer. When nothing is queued or being written the
// calling thread writes it at once, as far as the socket takes it without
// blocking; the writer thread takes over the rest. Past the queue cap a call
// or one-way message is refused; a reply ends the connection.
std::expected<void, SendError> enqueue(const std::shared_ptr<State>& state, Frame frame, bool isReply = false) {
  OutFrame out{framePrefix(frame.header, frame.payload.size()), std::move(frame.payload)};
  {
    std::unique_lock lock(state->mutex);
    if (state->invalidated) return {};
    if (state->queue.empty() && !state->writing && out.size() <= kInlineWriteBytes) {
      state->writing = true;
      lock.unlock();
      const auto result = writeFrame(state->fd, out, MSG_DONTWAIT);
      lock.lock();
      state->writing = false;
      if (result == WriteResult::wouldBlock && !state->invalidated) {
        state->queuedBytes += out.size() - out.sent;
        state->queue.push_front(std::move(out));  // before anything queued meanwhile
      }
      if (!state->queue.empty()) state->writable.notify_one();
      if (result != WriteResult::failed) return {};
    } else if (!state->queue.empty() && state->queuedBytes + out.size() > state->endpoint.maxQueuedBytes) {
      if (!isReply) return std::unexpected(SendError::queueFull);
      log().error("the peer stopped reading: a reply would pass the queue cap; ending the connection");
    } else {
      state->queuedBytes += out.size();
      state->queue.push_back(std::move(out));
      state->writable.notify_one();
      return {};
    }
  }
  invalidateState(state);
  return {};
}

void runWriter(const std::shared_ptr<State>& state) {
  while (true) {
    OutFrame frame;
    {
      std::unique_lock lock(state->mutex);
      state->writable.wait(lock, [&] { return state->invalidated || (!state->queue.empty() && !state->writing); });
      if (state->invalidated) return;
      frame = std::move(state->queue.front());
      state->queue.pop_front();
      state->queuedBytes -= frame.size() - frame.sent;
      state->writing = true;
    }
    const auto result = writeFrame(state->fd, frame, 0);
    {
      std::lock_guard lock(state->mutex);
      state->writing = false;
    }
    if (result != WriteResult::done) {
      invalidateState(state);
      return;
    }
  }
}

// Handles one frame after the hello; false when the peer broke the protocol.
bool dispatch(const std::shared_ptr<State>& state, Frame frame) {
  auto decoded = decodeFrame(std::move(frame), state->endpoint.exported.get());
  if (!decoded) {
    log().error("dropping a peer that sent a frame its interface does not declare");
    return false;
  }
  if (auto* call = std::get_if<Call>(&*decoded)) {
    std::function<void(Message, std::optional<ReplySender>)> onMessage;
    {
      std::lock_guard lock(state->mutex);
      if (state->invalidated) return false;
      onMessage = state->handlers.onMessage;
    }
    std::optional<ReplySender> sender;
    if (call->sequence) {
      auto shared = std::make_shared<ReplySender::Shared>();
      shared->state = state;
      shared->sequence = *call->sequence;
      sender = ReplySender(std::move(shared));
    }
    if (onMessage) onMessage(std::move(call->message), std::move(sender));
    return true;
  }
  auto& reply = std::get<ReplyFrame>(*decoded);
  std::function<void(std::optional<Reply>)> onReply;
  {
    std::lock_guard lock(state->mutex);
    const auto it = state->pending.find(reply.sequence);
    if (it == state->pending.end()) {
      log().error("dropping a peer that replied to no call");
      return false;
    }
    onReply = std::move(it->second);
    state->pending.erase(it);
  }
  onReply(std::move(reply.reply));
  return true;
}

// Reads the hello of a serving end and configures it; false on a bad hello.
bool greet(const std::shared_ptr<State>& state, const Frame& frame) {
  const auto hello = decodeHello(frame);
  if (!hello) {
    log().error("dropping a peer whose first frame is not a hello");
    return false;
  }
  Configure configure;
  std::shared_ptr<Connection> self;
  {
    std::lock_guard lock(state->mutex);
    if (state->invalidated) return false;
    state->peerExports = hello->exportsInterface;
    configure = std::move(state->configure);
    self = state->self.lock();
  }
  if (!self) return false;
  Handlers handlers = configure ? configure(self) : Handlers{};
  std::lock_guard lock(state->mutex);
  if (state->invalidated) return false;
  state->handlers = std::move(handlers);
  return true;
}

using Clock = std::chrono::steady_clock;

std::string wholeSeconds(std::chrono::milliseconds duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration + std::chrono::milliseconds(999)).count());
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Waits until `fd` has bytes to read, has ended or has failed (true), or
// `deadline` has passed without any (false).
bool awaitBytes(int fd, Clock::time_point deadline) {
  while (true) {
    pollfd socket{fd, POLLIN, 0};
    const int ready = ::poll(&socket, 1, millisecondsUntil(deadline));
    if (ready > 0 || (ready < 0 && errno != EINTR)) return true;  // recv then tells which
    if (ready == 0) return false;
  }
}

// The bytes waiting in `fd`'s receive queue; unknown counts as some.
std::size_t bytesInSocket(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return 1;
  return static_cast<std::size_t>(std::max(count, 0));
}

// An eventfd that the budget's line writes to when a waiting step has been
// given: the reader can then wait on it and on its socket together.
class RoomSignal {
 public:
  RoomSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~RoomSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  RoomSignal(const RoomSignal&) = delete;
  RoomSignal& operator=(const RoomSignal&) = delete;

  int fd() const { return fd_; }
  std::function<void()> notifier() const {
    return [fd = fd_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    };
  }
  void drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto read = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

enum class RoomWait { given, failed, peerLeft, stalled, tooLong };

// Waits for the payload's next step of room, watching the socket for the
// peer's hang-up meanwhile, within the endpoint's room wait limit. The peer
// has stalled when it still owes bytes of the frame and none has come for
// the stall limit since `lastBytes`; bytes waiting in the socket count as
// come now.
RoomWait waitForRoom(const State& state, FrameReader& reader, const RoomSignal& signal, Clock::time_point& lastBytes) {
  const auto giveUp = Clock::now() + state.endpoint.roomWaitLimit;
  while (true) {
    const auto taken = reader.takeRoom();
    if (!taken) return RoomWait::failed;
    if (*taken) return RoomWait::given;
    const auto now = Clock::now();
    if (now >= giveUp) return RoomWait::tooLong;
    if (now >= lastBytes + state.endpoint.frameStallLimit) {
      if (reader.payloadBytesToCome() > 0 && bytesInSocket(state.fd) == 0) return RoomWait::stalled;
      lastBytes = now;
    }
    pollfd watched[2] = {{signal.fd(), POLLIN, 0}, {state.fd, POLLRDHUP, 0}};
    const int ready = ::poll(watched, 2, millisecondsUntil(std::min(giveUp, lastBytes + state.endpoint.frameStallLimit)));
    if (ready < 0 && errno != EINTR) return RoomWait::peerLeft;
    if (ready <= 0) continue;
    if (watched[1].revents != 0) return RoomWait::peerLeft;  // hung up, failed, or shut down by an invalidation
    signal.drain();
  }
}

// Reads and handles frames until the connection ends for any reason; the
// payload room it held goes back as it returns.
void readFrames(const std::shared_ptr<State>& state) {
  const RoomSignal roomSignal;
  if (roomSignal.fd() < 0 && state->endpoint.payloadBudget) {
    log().error("ending a connection that could not wait for payload room: no eventfd");
    return;
  }
  FrameReader reader(state->endpoint.payloadBudget, roomSignal.notifier());
  std::string buffer(64 * 1024, '\0');
  bool greeted = !state->serving;
  bool healthy = true;
  const std::string stallLimit = wholeSeconds(state->endpoint.frameStallLimit);
  auto lastBytes = Clock::now();  // when bytes last came
  while (healthy) {
    bool overCap = false;
    if (reader.awaitingRoom()) {
      // The payload budget of all connections is spent: this one reads
      // nothing more, so its peer's sends back up, until there is room.
      const auto waited = waitForRoom(*state, reader, roomSignal, lastBytes);
      if (waited == RoomWait::peerLeft) break;  // its room goes back as the reader ends
      if (waited == RoomWait::stalled) {
        log().notice("closing a connection whose peer sent no byte of its frame for " + stallLimit +
                     " s while it waited for payload room");
        break;
      }
      if (waited == RoomWait::tooLong) {
        log().error("closing a connection whose frame waited " + wholeSeconds(state->endpoint.roomWaitLimit) +
                    " s for payload room");
        break;
      }
      overCap = waited == RoomWait::failed;
    } else {
      // A frame in progress must keep moving; between frames a peer may be
      // quiet as long as it likes.
      if (reader.inFrame() && !awaitBytes(state->fd, lastBytes + state->endpoint.frameStallLimit)) {
        log().notice("closing a connection whose peer sent no byte of its frame for " + stallLimit + " s");
        break;
      }
      ssize_t count;
      // When the payload's next room has to wait, the piece read here is
      // kept with it: what stays in the socket then came later.
      const auto direct = reader.directSpace();
      if (!direct.empty()) {
        count = ::recv(state->fd, direct.data(), direct.size(), 0);
        if (count > 0) reader.commitDirect(static_cast<std::size_t>(count));
      } else {
        count = ::recv(state->fd, buffer.data(), buffer.size(), 0);
        overCap = count > 0 && !reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
      }
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;  // end of stream, or the socket failed or was shut down
      lastBytes = Clock::now();
    }
    // The frames complete before a bad one are handled first.
    while (healthy) {
      auto frame = reader.take();
      if (!frame) break;
      if (!greeted) {
        healthy = greet(state, *frame);
        greeted = true;
      } else {
        healthy = dispatch(state, std::move(*frame));
      }
    }
    if (overCap && healthy) {
      log().error("dropping a peer that sent a frame over its cap");
      healthy = false;
    }
  }
}

void runReader(const std::shared_ptr<State>& state) {
  readFrames(state);
  invalidateState(state);
}

}  // namespace

void ReplySender::operator()(Reply reply) const {
  if (!shared_ || shared_->sent.exchange(true)) return;
  auto frame = encodeReply(ReplyFrame{shared_->sequence, std::move(reply)});
  if (!frame) {
    log().error("a reply could not be framed (a text not UTF-8, or data over the cap); ending the connection");
    invalidateState(shared_->state);
    return;
  }
  (void)enqueue(shared_->state, std::move(*frame), /*isReply=*/true);
}

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}

Connection::~Connection() { invalidateState(state_); }

std::expected<std::shared_ptr<Connection>, IpcError> Connection::start(int fd, Endpoint endpoint, Handlers handlers,
                                                                      Configure configure, std::function<void()> onEnded) {
  if (!peerIsSameUser(fd)) {
    ::close(fd);
    log().error("refused a connection from a process of another user");
    return std::unexpected(IpcError::peerRefused);
  }
  auto state = std::make_shared<State>(fd);
  state->endpoint = std::move(endpoint);
  state->serving = static_cast<bool>(configure);
  state->handlers = std::move(handlers);
  state->configure = std::move(configure);
  state->onEnded = std::move(onEnded);
  std::shared_ptr<Connection> connection(new Connection(state));
  state->self = connection;
  if (state->serving) {
    state->keepAlive = connection;
  } else {
    (void)enqueue(state, encodeHello(Hello{state->endpoint.exported != nullptr}));
  }
  // The threads share the state, never the Connection object: they end on
  // their own once the connection is invalidated.
  std::thread([state] { runWriter(state); }).detach();
  std::thread([state] { runReader(state); }).detach();
  return connection;
}

std::expected<std::shared_ptr<Connection>, IpcError> Connection::connect(const std::string& path, Endpoint endpoint,
                                                                        Handlers handlers) {
  auto fd = unixSocketTo(path);
  if (!fd) return std::unexpected(fd.error());
  return start(*fd, std::move(endpoint), std::move(handlers), nullptr);
}

std::expected<std::shared_ptr<Connection>, IpcError> Connection::launch(const std::string& program, const std::string& path,
                                                                       Endpoint endpoint, Handlers handlers,
                                                                       std::chrono::milliseconds timeout) {
  if (auto fd = unixSocketTo(path)) return start(*fd, std::move(endpoint), std::move(handlers), nullptr);
  if (path.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected(IpcError::pathTooLong);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string listenFlag = "--listen";
  std::string programCopy = program;
  std::string pathCopy = path;
  char* arguments[] = {programCopy.data(), listenFlag.data(), pathCopy.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, &attributes, arguments, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return std::unexpected(IpcError::launchFailed);
  // Reaped when it ends, so that no zombie stays behind.
  std::thread([child] { ::waitpid(child, nullptr, 0); }).detach();

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto fd = unixSocketTo(path)) return start(*fd, std::move(endpoint), std::move(handlers), nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::unexpected(IpcError::launchFailed);
}

std::expected<std::shared_ptr<Connection>, IpcError> Connection::client(int fd, Endpoint endpoint, Handlers handlers) {
  return start(fd, std::move(endpoint), std::move(handlers), nullptr);
}

std::expected<std::shared_ptr<Connection>, IpcError> Connection::adopt(int fd, Endpoint endpoint, Configure configure,
                                                                      std::function<void()> onEnded) {
  if (!configure) configure = [](const std::shared_ptr<Connection>&) { return Handlers{}; };
  return start(fd, std::move(endpoint), {}, std::move(configure), std::move(onEnded));
}

std::expected<void, SendError> Connection::call(Message message, std::function<void(std::optional<Reply>)> onReply) {
  const MethodShape* shape = state_->endpoint.remote ? state_->endpoint.remote->find(message.method) : nullptr;
  if (!shape || !shape->replies || !matchesShape(*shape, message)) return std::unexpected(SendError::undeclared);
  std::uint64_t sequence;
  {
    std::lock_guard lock(state_->mutex);
    sequence = state_->nextSequence++;
  }
  auto frame = encodeCall(Call{std::move(message), sequence});
  if (!frame) return std::unexpected(SendError::unsendable);
  {
    std::unique_lock lock(state_->mutex);
    if (state_->invalidated) {
      lock.unlock();
      onReply(std::nullopt);
      return {};
    }
    state_->pending.emplace(sequence, std::move(onReply));
  }
  auto queued = enqueue(state_, std::move(*frame));
  if (!queued) {
    std::lock_guard lock(state_->mutex);
    // An invalidation meanwhile has already completed it, with no reply.
    if (state_->pending.erase(sequence) == 0) return {};
  }
  return queued;
}

std::expected<void, SendError> Connection::send(Message message) {
  const MethodShape* shape = state_->endpoint.remote ? state_->endpoint.remote->find(message.method) : nullptr;
  if (!shape || shape->replies || !matchesShape(*shape, message)) return std::unexpected(SendError::undeclared);
  auto frame = encodeCall(Call{std::move(message), std::nullopt});
  if (!frame) return std::unexpected(SendError::unsendable);
  {
    std::lock_guard lock(state_->mutex);
    if (state_->serving && !state_->peerExports) return {};  // nobody to take it
  }
  return enqueue(state_, std::move(*frame));
}

void Connection::invalidate() { invalidateState(state_); }

bool Connection::isValid() const {
  std::lock_guard lock(state_->mutex);
  return !state_->invalidated;
}

bool Connection::peerExportsInterface() const {
  std::lock_guard lock(state_->mutex);
  return state_->peerExports;
}

bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

}  // namespace nuvaro::platform::ipc
