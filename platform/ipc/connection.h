// One connection of the local transport that stands in for XPC: a Unix
// stream socket to a process of the same user, carrying calls, replies and
// one-way messages of declared interfaces, with one reader thread, one
// writer queue and an invalidation handler that fires once. No wait on the
// peer is unbounded: a frame in progress must keep coming, a frame waits for
// payload room within a limit, and a full writer queue refuses new calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ipc/frame.h"
#include "platform/ipc/interface.h"

namespace nuvaro::platform::ipc {

enum class IpcError {
  noRuntimeFolder,  // $XDG_RUNTIME_DIR is not set
  pathTooLong,      // the socket path does not fit a socket address
  unsafeFolder,     // the socket's folder is a link, not ours, or open to others
  socketInUse,      // something else is at the socket path, or a live listener
  peerRefused,      // the process at the other end runs as another user
  launchFailed,     // the program could not be started or never listened
  system,           // a system call failed
};

// A reply's sender, handed to the handler of a replying method. Copies share
// one reply: the first call sends it, later ones and calls after the
// connection is invalidated are dropped.
class ReplySender {
 public:
  void operator()(Reply reply) const;

  // Made by the connection for each call it hands over.
  struct Shared;
  explicit ReplySender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

 private:
  std::shared_ptr<Shared> shared_;
};

// Why a call or one-way message was not sent.
enum class SendError {
  undeclared,  // the remote interface does not declare the method with these argument kinds
  unsendable,  // a text is not UTF-8, or a frame would pass its caps
  queueFull,   // more than the queue cap waits to be written: the peer reads slowly; try again later
};

// Above this many bytes waiting to be written the peer is taken to read
// slowly: a new call or one-way message is refused with queueFull, and the
// connection and what is already queued go on. A reply, which its caller
// waits for, ends the connection instead.
inline constexpr std::size_t kMaxQueuedBytes = 256 * 1024 * 1024;

// A frame that has begun must keep coming: a peer that sends no byte of it
// for this long has stalled.
inline constexpr std::chrono::milliseconds kDefaultFrameStallLimit{30'000};
// The longest a frame waits for payload room: long enough for the frames of
// stalled peers that hold the room to have been ended first.
inline constexpr std::chrono::milliseconds kDefaultRoomWaitLimit{4 * kDefaultFrameStallLimit};

// The interfaces of one end: what the peer may call here, and what this end
// may call on the peer (either may be absent), and the bounds of its waits.
struct Endpoint {
  std::shared_ptr<const Interface> exported;
  std::shared_ptr<const Interface> remote;
  std::size_t maxQueuedBytes = kMaxQueuedBytes;
  // Shared by every connection made with this endpoint (all those a
  // listener accepts): the payload bytes they may hold together while their
  // frames arrive. A connection whose frame finds it spent stops reading
  // until there is room, watching its socket meanwhile: a peer that leaves
  // ends the connection at once. Only a payload larger than the budget can
  // ever hold ends it. None: each connection is bounded only by the frame
  // caps.
  std::shared_ptr<PayloadBudget> payloadBudget = nullptr;
  // A peer that has begun a frame and sends no byte of it for this long is
  // closed, the reason logged, and the payload room it held goes back. One
  // that sends slowly but keeps sending is not. While its frame waits for
  // room it counts as stalled when nothing of the rest is in its socket.
  std::chrono::milliseconds frameStallLimit = kDefaultFrameStallLimit;
  // A frame that has waited this long for payload room closes its
  // connection, the reason logged.
  std::chrono::milliseconds roomWaitLimit = kDefaultRoomWaitLimit;
};

struct Handlers {
  // A message of an exported method, on the reader thread; it must not
  // block. `reply` is present exactly for replying methods.
  std::function<void(Message message, std::optional<ReplySender> reply)> onMessage;
  // Runs once when the connection ends: end of stream, an error, a peer
  // that broke the protocol, or `invalidate`.
  std::function<void()> onInvalidated;
};

class Connection;
// Configures a connection of the serving end once the client's hello has
// arrived, before any of its messages is handled.
using Configure = std::function<Handlers(const std::shared_ptr<Connection>& connection)>;

class Connection {
 public:
  // Invalidates the connection; its threads end on their own.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The client end over the socket at `path`. Fails when nothing listens
  // there (system) or the listener runs as another user (peerRefused).
  static std::expected<std::shared_ptr<Connection>, IpcError> connect(const std::string& path, Endpoint endpoint,
                                                                     Handlers handlers);

  // Connects to `path`, first starting `program --listen <path>` (detached,
  // in a session of its own) when nothing listens there yet, as XPC starts a
  // service on its first connection. Fails with launchFailed when the
  // program cannot be started or does not listen within `timeout`.
  static std::expected<std::shared_ptr<Connection>, IpcError> launch(const std::string& program, const std::string& path,
                                                                    Endpoint endpoint, Handlers handlers,
                                                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The client end over a connected socket `fd` (a socketpair end the host
  // keeps after spawning the worker with the other). Takes `fd` in every case.
  static std::expected<std::shared_ptr<Connection>, IpcError> client(int fd, Endpoint endpoint, Handlers handlers);

  // The serving end over a connected socket `fd`, as the spawned worker takes
  // its socketpair end; `configure` runs when the hello arrives. `onEnded`
  // runs once when the connection ends for any reason, also before or
  // without a hello (after the handlers' own invalidation). Takes `fd` in
  // every case; fails with peerRefused for a peer of another user.
  static std::expected<std::shared_ptr<Connection>, IpcError> adopt(int fd, Endpoint endpoint, Configure configure,
                                                                   std::function<void()> onEnded = {});

  // Sends a call of a replying method of the remote interface; `onReply`
  // runs once with the reply, or with none when the connection ends first
  // (at once when it already has). Fails, sending nothing and never calling
  // `onReply`, as SendError says.
  std::expected<void, SendError> call(Message message, std::function<void(std::optional<Reply>)> onReply);

  // Sends a one-way message; fails as `call` does. Dropped without notice
  // when the connection has ended or the peer exports no interface.
  std::expected<void, SendError> send(Message message);

  // Ends the connection: pending calls get no reply and the invalidation
  // handler runs (once in all).
  void invalidate();

  bool isValid() const;

  // On the serving end: whether the client said it exports an interface back.
  bool peerExportsInterface() const;

  struct State;

 private:
  explicit Connection(std::shared_ptr<State> state);
  static std::expected<std::shared_ptr<Connection>, IpcError> start(int fd, Endpoint endpoint, Handlers handlers,
                                                                   Configure configure, std::function<void()> onEnded = {});
  std::shared_ptr<State> state_;
};

// Whether the process at the other end of `fd` runs as this process's
// effective user (SO_PEERCRED).
bool peerIsSameUser(int fd);

}  // namespace nuvaro::platform::ipc
