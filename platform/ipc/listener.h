// The serving end of the local transport: a Unix stream socket at a path in
// an owner-only folder, accepting connections of the same user only.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "platform/ipc/connection.h"

namespace nuvaro::platform::ipc {

// "nuvaro" in $XDG_RUNTIME_DIR; fails with noRuntimeFolder when it is unset or empty.
std::expected<std::string, IpcError> defaultSocketPath();

class Listener {
 public:
  // Listens at `path`. The folder holding it is created (0700, one level) when missing
  // and must be a real folder (not a link) owned by this user and closed to
  // everyone else (unsafeFolder otherwise); the socket is bound under umask
  // 077. A stale socket nobody listens on is replaced; a live one, or any
  // other file at `path`, fails with socketInUse. Each accepted connection
  // of this user is configured by `configure` once its hello arrives and
  // lives until it is invalidated; others are closed at once.
  static std::expected<std::unique_ptr<Listener>, IpcError> listen(const std::string& path, Endpoint endpoint,
                                                                  Configure configure);

  // Stops accepting and removes the socket; accepted connections go on.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  const std::string& path() const { return path_; }

 private:
  Listener(std::string path, int socket, int wake, Endpoint endpoint, Configure configure);
  void acceptLoop();

  std::string path_;
  int socket_;
  int wake_;  // an eventfd that stops the accept loop
  Endpoint endpoint_;
  Configure configure_;
  std::thread thread_;
};

}  // namespace nuvaro::platform::ipc
