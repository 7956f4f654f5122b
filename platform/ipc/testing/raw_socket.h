// A raw end of the local transport for tests that play a peer byte by byte:
// connecting, sending the hello and parts of frames, reading whole frames
// back, and telling whether the other end closed. Header-only, for test and
// benchmark binaries.
#pragma once

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"

namespace nuvaro::platform::testing {

using ipc::encodeFrame;
using ipc::encodeHello;
using ipc::Frame;
using ipc::FrameReader;
using ipc::framePrefix;
using ipc::Hello;

// A socket connected to the listener at `path`, or -1.
inline int connectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return ::close(fd), -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return ::close(fd), -1;
  return fd;
}

// Sends all of `bytes`; false when the other end closed first.
inline bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The hello of a client that exports nothing back.
inline std::string helloBytes() { return encodeFrame(encodeHello(Hello{false})); }

// The start of a call of `method` whose one data argument (then `rest`
// further arguments of null) is `length` bytes long: its header and
// lengths, none of its payload.
inline std::string dataCallPrefix(std::string_view method, std::size_t length, int sequence = 1, int rest = 0) {
  std::string header = "{\"call\":\"" + std::string(method) + "\",\"seq\":" + std::to_string(sequence) + ",\"args\":[{\"data\":" +
                       std::to_string(length) + "}";
  for (int i = 0; i < rest; ++i) header += ",null";
  return framePrefix(header + "]}", length);
}

// Reads frames from `fd` until `count` have come whole; false when the
// stream ends or fails first.
inline bool readFrames(int fd, std::size_t count, std::vector<Frame>* frames = nullptr) {
  FrameReader reader;
  std::string buffer(64 * 1024, '\0');
  std::size_t seen = 0;
  while (seen < count) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0 || !reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
    while (auto frame = reader.take()) {
      ++seen;
      if (frames) frames->push_back(std::move(*frame));
    }
  }
  return true;
}

// Whether the other end closed `fd`: reads it to its end, as that comes.
inline bool endsFromTheOtherSide(int fd) {
  char buffer[4096];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0 && errno != EINTR) return errno == ECONNRESET;
  }
}

// Waits until the other end has read all that was sent on `fd`; false when
// it has not within `limit`.
inline bool readByTheOtherSide(int fd, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int unread = 0;
  while (::ioctl(fd, SIOCOUTQ, &unread) == 0 && unread > 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return unread == 0;
}

// Whether `fd` is still open at the other end, with nothing to read.
inline bool openAndQuiet(int fd) {
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
}

}  // namespace nuvaro::platform::testing
