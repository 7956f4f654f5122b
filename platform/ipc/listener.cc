/*
 * Serves a Unix socket path and hands accepted sockets to Connection::adopt. Setting up goes from
 * checking the folder, through clearing a stale socket, to binding, so nothing at the path is
 * touched before its folder has passed. One thread then polls the socket together with an eventfd.
 * The destructor writes to that eventfd and joins the thread before it closes the descriptors both
 * of them use.
 */
#include "platform/ipc/listener.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace nuvaro::platform::ipc {
namespace {

// "/run/app/sock" gives "/run/app", "/sock" gives "/" and a bare "sock" gives ".", the working
// directory.
std::string parentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates the folder when missing, then checks it without following a link.
bool folderIsSafe(const std::string& folder) {
  // An existing folder is fine at this point, since the checks below apply to it just as to a new
  // one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  // The mask 077 covers the group's and others' bits: 0700 passes, while 0750 leaves 050 and is
  // refused.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Needs a path shorter than sun_path, as the copy includes the ending NUL; listen() checks this
// first.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Whether a listener answers at `path`.
bool someoneListens(const sockaddr_un& address) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;  // cannot tell: do not take the path
  // Only ECONNREFUSED counts as a stale socket; other failures leave it in doubt and count as
  // live. The result is stored before close(), which may change errno.
  const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno != ECONNREFUSED;
  ::close(probe);
  return live;
}

}  // namespace

std::expected<std::string, IpcError> defaultSocketPath() {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  if (!folder || !*folder) return std::unexpected(IpcError::noRuntimeFolder);
  return std::string(folder) + "/nuvaro";
}

std::expected<std::unique_ptr<Listener>, IpcError> Listener::listen(const std::string& path, Endpoint endpoint,
                                                                   Configure configure) {
  if (path.empty() || path.size() >= sizeof(sockaddr_un::sun_path)) return std::unexpected(IpcError::pathTooLong);
  if (!folderIsSafe(parentFolder(path))) return std::unexpected(IpcError::unsafeFolder);
  const sockaddr_un address = addressOf(path);

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // Whatever is not a socket is left alone, and a socket is removed only when connecting to it
    // was refused.
    if (!S_ISSOCK(existing.st_mode) || someoneListens(address)) return std::unexpected(IpcError::socketInUse);
    ::unlink(path.c_str());
  }

  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return std::unexpected(IpcError::system);
  // bind() creates the socket file with the umask applied, so the mask must be set before it. The
  // umask belongs to the whole process, hence it is put back right after.
  const mode_t previous = ::umask(077);
  const int bound = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, because the calls that follow may overwrite errno.
  const int bindError = errno;
  ::umask(previous);
  if (bound != 0 || ::listen(socket, 64) != 0) {
    ::close(socket);
    return std::unexpected(bindError == EADDRINUSE ? IpcError::socketInUse : IpcError::system);
  }
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(socket);
    ::unlink(path.c_str());
    return std::unexpected(IpcError::system);
  }
  return std::unique_ptr<Listener>(new Listener(path, socket, wake, std::move(endpoint), std::move(configure)));
}

Listener::Listener(std::string path, int socket, int wake, Endpoint endpoint, Configure configure)
    : path_(std::move(path)), socket_(socket), wake_(wake), endpoint_(std::move(endpoint)), configure_(std::move(configure)) {
  // Started in the body, once the members that the loop reads are initialized.
  thread_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the write wakes poll(), the join waits for the loop to leave, and only then
// are the descriptors closed. Closing earlier could leave the loop polling a number already reused
// for another file.
Listener::~Listener() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
  thread_.join();
  ::unlink(path_.c_str());
  ::close(socket_);
  ::close(wake_);
}

void Listener::acceptLoop() {
  while (true) {
    // No timeout is needed, as the eventfd wakes the loop to stop it. It is never read, so it
    // stays readable once written and a stop cannot be missed.
    pollfd fds[2] = {{socket_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before accepting, so a stop wins over connections still waiting.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A refused peer is closed inside; an accepted one keeps itself alive.
    (void)Connection::adopt(fd, endpoint_, configure_);
  }
}

}  // namespace nuvaro::platform::ipc
