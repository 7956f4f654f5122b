// How NuvaroWorker starts and ends: its arguments, a socket folder open to
// others, and serving one host over an inherited socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "platform/ipc/headers.h"
#include "worker/service/tests/worker_process.h"
#include "worker/service/transcription_road.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::spawnWorker;
using testing::waitForExit;

TEST(WorkerProgramTest, RefusesBadArguments) {
  // In turn: an option without its value, a descriptor that is no number, a negative one, both
  // ways of listening at once, and an unknown option.
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--listen"}, {"--fd", "x"}, {"--fd", "-1"}, {"--listen", "a", "--fd", "3"}, {"--port", "1"}}) {
    const pid_t pid = spawnWorker(arguments);
    ASSERT_GT(pid, 0);
    // Status 2 is for bad arguments, while the tests below expect 1 when the arguments are good
    // but listening is refused. A worker still running after 20 s gives no status, and one killed
    // by a signal gives 128 or more, so neither passes.
    EXPECT_EQ(waitForExit(pid), 2) << ::testing::PrintToString(arguments);
  }
}

TEST(WorkerProgramTest, RefusesASocketFolderOpenToOthers) {
  testing::TemporaryFolder folder;
  // A folder inside the temporary one, since mkdtemp makes that one 0700.
  const std::string open = folder.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  // The umask can take bits from the mode given to mkdir but not from chmod's, so the folder is
  // surely 0755.
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const pid_t pid = spawnWorker({"--listen", open + "/worker.sock"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitForExit(pid), 1);
  EXPECT_FALSE(std::filesystem::exists(open + "/worker.sock"));
}

// Starts the worker without arguments in an environment of only `environment`.
pid_t spawnWithEnvironment(std::vector<std::string> environment) {
  std::string program = testing::kWorkerProgram;
  char* argv[] = {program.data(), nullptr};
  // These pointers lead into the strings of `environment`, which is taken by value and so outlives
  // the spawn.
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number, not -1, so anything but 0 is a failure.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

TEST(WorkerProgramTest, ListensInTheRuntimeFolderByDefault) {
  testing::TemporaryFolder folder;
  const pid_t pid = spawnWithEnvironment({"XDG_RUNTIME_DIR=" + folder.path()});
  ASSERT_GT(pid, 0);
  std::unique_ptr<WorkerClient> client;
  // The socket appears some time after the spawn: up to 500 tries 20 ms apart, about 10 s of
  // waiting.
  for (int attempt = 0; attempt < 500 && !client; ++attempt) {
    if (auto connected = WorkerClient::connect(folder.path() + "/nuvaro")) client = std::move(*connected);
    else std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(client, nullptr);
  const auto ping = await<Done, NoFailure>([&](auto done) { return client->ping(done); });
  EXPECT_EQ(ping.raw, platform::ipc::Reply{});
  kill(pid, SIGTERM);
  EXPECT_EQ(waitForExit(pid), 0);
  EXPECT_FALSE(std::filesystem::exists(folder.path() + "/nuvaro"));

  // With no XDG_RUNTIME_DIR there is no default place to listen, and the worker must end by itself
  // with 1.
  const pid_t nowhere = spawnWithEnvironment({});
  ASSERT_GT(nowhere, 0);
  EXPECT_EQ(waitForExit(nowhere), 1);
}

// A worker started on one end of a socketpair, as a host spawns it; the
// host's end in `hostEnd`.
pid_t spawnOnSocket(int& hostEnd) {
  int ends[2];
  // Close-on-exec keeps the host's end out of the worker. If the worker inherited it, the host's
  // closing would never reach it as an end of stream.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate at 3 doesn't inherit close-on-exec, so it is the end that survives into the
  // worker.
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  const pid_t pid = spawnWorker({"--fd", "3"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy closed, the worker holds its end alone, and its exit is seen at `hostEnd` as
  // end of stream.
  close(ends[1]);
  hostEnd = ends[0];
  return pid;
}

TEST(WorkerProgramTest, ServesAnInheritedSocketUntilTheHostLeaves) {
  int hostEnd = -1;
  const pid_t pid = spawnOnSocket(hostEnd);
  ASSERT_GT(pid, 0);

  auto client = WorkerClient::overSocket(hostEnd);
  ASSERT_TRUE(client.has_value());
  const auto ping = await<Done, NoFailure>([&](auto done) { return (*client)->ping(done); });
  EXPECT_EQ(ping.raw, platform::ipc::Reply{});
  (*client)->invalidate();
  EXPECT_EQ(waitForExit(pid), 0);
}

// Its one connection ends however it ends, and the worker with it: the host
// closing before a hello, or the worker dropping a peer that breaks the
// protocol while the host keeps its end open.
TEST(WorkerProgramTest, AnInheritedSocketWorkerEndsWithItsConnectionBeforeOrAfterAHello) {
  const std::string hello = platform::ipc::encodeFrame(platform::ipc::encodeHello({false}));
  // A well-formed call, wrong only because no hello came before it.
  const std::string ping = platform::ipc::encodeFrame({R"({"call":"pingWithReply:","seq":1,"args":[]})", ""});
  const std::string garbage = platform::ipc::encodeFrame({"not json", ""});
  const struct {
    const char* name;
    std::string sent;
    bool hostCloses;
  } cases[] = {
      {"closed at once", "", true},
      {"a part of a hello, then closed", hello.substr(0, 5), true},
      {"garbage first", garbage, false},
      {"a call first", ping, false},
      {"a hello, then garbage", hello + garbage, false},
      {"a hello, then closed", hello, true},
  };
  for (const auto& c : cases) {
    int hostEnd = -1;
    const pid_t pid = spawnOnSocket(hostEnd);
    ASSERT_GT(pid, 0);
    // The bytes wait in the socket until the worker reads them. The empty case sends 0 bytes and
    // expects 0, and MSG_NOSIGNAL turns a worker already gone into a failed check instead of a
    // SIGPIPE.
    ASSERT_EQ(send(hostEnd, c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
    if (c.hostCloses) close(hostEnd);
    // Where the host hasn't closed, its end is still open here, so the exit can only be the
    // worker's own doing.
    EXPECT_EQ(waitForExit(pid), 0) << c.name;
    if (!c.hostCloses) {
      char byte;
      // 0 means end of stream; a reply byte still queued would give 1.
      EXPECT_EQ(recv(hostEnd, &byte, 1, 0), 0) << c.name << ": the worker's end is closed";
      close(hostEnd);
    }
  }
}

TEST(WorkerProgramTest, VoiceWorkGetsHalfTheAudioAndAtLeastTwoSeconds) {
  EXPECT_DOUBLE_EQ(voiceWorkBudget(0).count(), 2.0);
  // At 16000 samples a second this is 1 s of audio; half is 0.5 s, raised to the floor of 2.
  EXPECT_DOUBLE_EQ(voiceWorkBudget(16000).count(), 2.0);
  // 10 s of audio, whose half, 5 s, is above the floor.
  EXPECT_DOUBLE_EQ(voiceWorkBudget(160000).count(), 5.0);
}

}  // namespace
}  // namespace nuvaro::worker
