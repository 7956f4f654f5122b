/*
 * Runs real Unix sockets in temporary folders to check how a listener claims its path, serves
 * connections and gives the path up, and how a client connects or launches a program first. Most
 * tests end with a call through echoOver, because an answered call proves more than a successful
 * connect. The server and client endpoints hold the same interface in opposite slots: the server
 * exports it, the client calls it.
 */
#include "platform/ipc/listener.h"

#include <future>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/temporary_folder.h"

namespace nuvaro::platform::ipc {
namespace {

using namespace std::chrono_literals;

const auto kServer = std::make_shared<const Interface>(Interface{{{"echo:reply:", {ArgumentKind::text}, true}}});

// Builds handlers that send the first argument's bytes back as the reply's text. The reply sender
// is dereferenced without a check, which relies on the one method in kServer being declared as
// replying.
Configure echo() {
  return [](const std::shared_ptr<Connection>&) {
    return Handlers{[](Message message, std::optional<ReplySender> reply) { (*reply)(Reply{std::nullopt, message.arguments[0].bytes}); },
                    nullptr};
  };
}

// Turns the callback of an asynchronous call into a blocking result. An empty result means either
// that the callback got no reply or that ten seconds passed, so a lost reply fails the comparison
// in the test instead of hanging it.
std::optional<Reply> echoOver(Connection& connection, std::string text) {
  std::promise<std::optional<Reply>> promise;
  connection.call(Message{"echo:reply:", {Argument::text(std::move(text))}}, [&](std::optional<Reply> reply) { promise.set_value(reply); });
  auto future = promise.get_future();
  if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(ListenerTest, ServesConnectionsOverAnOwnerOnlySocket) {
  testing::TemporaryFolder folder;
  const std::string path = (folder / "run/nuvaro").string();
  auto listener = Listener::listen(path, Endpoint{kServer, nullptr}, echo());
  ASSERT_TRUE(listener);
  struct stat info {};
  // The run folder is not created by the test, so its mode shows what listen gave it. With lstat a
  // symbolic link would be reported as itself, not as its target.
  ASSERT_EQ(::lstat((folder / "run").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask 077 picks the bits of group and others, and none may be set.
  EXPECT_EQ(info.st_mode & 077, 0u);

  // Two clients at once, with different texts, show that replies do not cross between connections.
  auto first = Connection::connect(path, Endpoint{nullptr, kServer}, {});
  auto second = Connection::connect(path, Endpoint{nullptr, kServer}, {});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(echoOver(**first, "a"), (Reply{std::nullopt, "a"}));
  EXPECT_EQ(echoOver(**second, "b"), (Reply{std::nullopt, "b"}));
  // A path with a live listener is refused, not taken over.
  EXPECT_EQ(Listener::listen(path, Endpoint{kServer, nullptr}, echo()).error(), IpcError::socketInUse);
  // Dropping the listener must also remove the socket file, which the next line checks.
  listener->reset();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  // Accepted connections outlive the listener.
  EXPECT_EQ(echoOver(**first, "c"), (Reply{std::nullopt, "c"}));
}

TEST(ListenerTest, RefusesUnsafeFoldersAndOtherFiles) {
  testing::TemporaryFolder folder;
  ::mkdir((folder / "open").c_str(), 0755);
  ::chmod((folder / "open").c_str(), 0755);
  // The mode is set with chmod as well because mkdir is subject to the umask. With 0755, group and
  // others can enter the folder, and that is enough for refusal.
  EXPECT_EQ(Listener::listen((folder / "open/s").string(), Endpoint{kServer, nullptr}, echo()).error(), IpcError::unsafeFolder);
  ::mkdir((folder / "real").c_str(), 0700);
  ::symlink((folder / "real").c_str(), (folder / "link").c_str());
  // The target has mode 0700 and would pass by itself, so the link is what is refused.
  EXPECT_EQ(Listener::listen((folder / "link/s").string(), Endpoint{kServer, nullptr}, echo()).error(), IpcError::unsafeFolder);
  const std::string file = (folder / "real/file").string();
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0600));
  // The folder is acceptable here, so the error comes from the regular file at the path, which
  // must not be replaced like a stale socket.
  EXPECT_EQ(Listener::listen(file, Endpoint{kServer, nullptr}, echo()).error(), IpcError::socketInUse);
  // 200 characters do not fit in sun_path, which holds 108 bytes on Linux.
  EXPECT_EQ(Listener::listen(std::string(200, 'x'), Endpoint{kServer, nullptr}, echo()).error(), IpcError::pathTooLong);
}

TEST(ListenerTest, ReplacesAStaleSocket) {
  testing::TemporaryFolder folder;
  const std::string path = (folder / "s").string();
  {
    // Made with raw system calls, because a Listener would remove its file when it goes away.
    // Closing a bound Unix socket leaves the file in place.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: what a crashed worker leaves
  }
  // Binding to an existing file fails with EADDRINUSE, so success here means the leftover was
  // removed first.
  auto listener = Listener::listen(path, Endpoint{kServer, nullptr}, echo());
  ASSERT_TRUE(listener);
  auto connection = Connection::connect(path, Endpoint{nullptr, kServer}, {});
  ASSERT_TRUE(connection);
  EXPECT_EQ(echoOver(**connection, "x"), (Reply{std::nullopt, "x"}));
}

TEST(ListenerTest, DefaultPathIsInTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied before the first setenv, since the pointer from getenv may no longer be valid once the
  // environment changes.
  const std::string previous = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(defaultSocketPath(), "/run/user/1000/nuvaro");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(defaultSocketPath(), std::unexpected(IpcError::noRuntimeFolder));
  // When the variable was not set at the start, the unsetenv above has already restored that
  // state.
  if (saved) ::setenv("XDG_RUNTIME_DIR", previous.c_str(), 1);
}

TEST(ListenerTest, LaunchFailsWhenTheProgramNeverListens) {
  testing::TemporaryFolder folder;
  // /bin/true exits at once without creating a socket, so the launch has to give up; 200ms keeps
  // that wait short.
  const auto connection = Connection::launch("/bin/true", (folder / "s").string(), Endpoint{nullptr, kServer}, {}, 200ms);
  EXPECT_EQ(connection.error(), IpcError::launchFailed);
  // A program that cannot be started gives the same error as one that does not listen.
  EXPECT_EQ(Connection::launch("/nonexistent/program", (folder / "s").string(), Endpoint{nullptr, kServer}, {}, 200ms).error(),
            IpcError::launchFailed);
}

// A stand-in worker in Python: started as `program --listen <path>`, it
// serves one connection, answering every call with its method's name.
constexpr const char* kPythonWorker = R"(#!/usr/bin/env python3
import json, os, socket, struct, sys
path = sys.argv[sys.argv.index("--listen") + 1]
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
os.umask(0o077)
server.bind(path)
server.listen(1)
connection, _ = server.accept()
def read(count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            sys.exit(0)
        data += piece
    return data
while True:
    header = json.loads(read(struct.unpack("<I", read(4))[0]))
    read(struct.unpack("<Q", read(8))[0])
    if "call" in header:
        reply = json.dumps({"reply": header["seq"], "text": header["call"]}).encode()
        connection.sendall(struct.pack("<I", len(reply)) + reply + struct.pack("<Q", 0))
)";

TEST(ListenerTest, LaunchStartsTheProgramWhenNothingListens) {
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "needs python3";
  testing::TemporaryFolder folder;
  const std::string program = (folder / "worker.py").string();
  {
    // Mode 0700 makes the script executable. The descriptor is closed before the launch because
    // Linux refuses to execute a file that is open for writing.
    const int fd = ::open(program.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0700);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, kPythonWorker, std::strlen(kPythonWorker)), static_cast<ssize_t>(std::strlen(kPythonWorker)));
    ::close(fd);
  }
  const std::string path = (folder / "s").string();
  auto connection = Connection::launch(program, path, Endpoint{nullptr, kServer}, {});
  ASSERT_TRUE(connection);
  // The worker answers with the method's name and not the argument, so this text can only have
  // come from the launched script.
  EXPECT_EQ(echoOver(**connection, "ignored"), (Reply{std::nullopt, "echo:reply:"}));
  (*connection)->invalidate();
}

TEST(ListenerTest, LaunchConnectsToALiveListenerWithoutStartingAnything) {
  testing::TemporaryFolder folder;
  const std::string path = (folder / "s").string();
  auto listener = Listener::listen(path, Endpoint{kServer, nullptr}, echo());
  ASSERT_TRUE(listener);
  // The program does not exist, so a launch that tried to start it would fail; success shows that
  // the existing listener was used.
  auto connection = Connection::launch("/nonexistent/program", path, Endpoint{nullptr, kServer}, {});
  ASSERT_TRUE(connection);
  EXPECT_EQ(echoOver(**connection, "y"), (Reply{std::nullopt, "y"}));
}

}  // namespace
}  // namespace nuvaro::platform::ipc
