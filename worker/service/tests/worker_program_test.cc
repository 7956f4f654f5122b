// How NuvaroWorker starts and ends: its arguments, a socket folder open to
// others, and serving one host over an inherited socket.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "worker/service/tests/worker_process.h"
#include "worker/service/transcription_road.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::spawnWorker;
using testing::waitForExit;

TEST(WorkerProgramTest, RefusesBadArguments) {
  for (const auto& arguments : std::vector<std::vector<std::string>>{
           {"--listen"}, {"--fd", "x"}, {"--fd", "-1"}, {"--listen", "a", "--fd", "3"}, {"--port", "1"}}) {
    const pid_t pid = spawnWorker(arguments);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitForExit(pid), 2) << ::testing::PrintToString(arguments);
  }
}

TEST(WorkerProgramTest, RefusesASocketFolderOpenToOthers) {
  testing::TemporaryFolder folder;
  const std::string open = folder.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  const pid_t pid = spawnWorker({"--listen", open + "/worker.sock"});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(waitForExit(pid), 1);
  EXPECT_FALSE(std::filesystem::exists(open + "/worker.sock"));
}

TEST(WorkerProgramTest, ServesAnInheritedSocketUntilTheHostLeaves) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
  const pid_t pid = spawnWorker({"--fd", "3"}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  ASSERT_GT(pid, 0);

  auto client = WorkerClient::overSocket(ends[0]);
  ASSERT_TRUE(client.has_value());
  const auto ping = await<Done, NoFailure>([&](auto done) { return (*client)->ping(done); });
  EXPECT_EQ(ping.raw, platform::ipc::Reply{});
  (*client)->invalidate();
  EXPECT_EQ(waitForExit(pid), 0);
}

TEST(WorkerProgramTest, VoiceWorkGetsHalfTheAudioAndAtLeastTwoSeconds) {
  EXPECT_DOUBLE_EQ(voiceWorkBudget(0).count(), 2.0);
  EXPECT_DOUBLE_EQ(voiceWorkBudget(16000).count(), 2.0);
  EXPECT_DOUBLE_EQ(voiceWorkBudget(160000).count(), 5.0);
}

}  // namespace
}  // namespace nuvaro::worker
