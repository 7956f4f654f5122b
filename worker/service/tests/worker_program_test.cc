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

// Starts the worker without arguments in an environment of only `environment`.
pid_t spawnWithEnvironment(std::vector<std::string> environment) {
  std::string program = testing::kWorkerProgram;
  char* argv[] = {program.data(), nullptr};
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

TEST(WorkerProgramTest, ListensInTheRuntimeFolderByDefault) {
  testing::TemporaryFolder folder;
  const pid_t pid = spawnWithEnvironment({"XDG_RUNTIME_DIR=" + folder.path()});
  ASSERT_GT(pid, 0);
  std::unique_ptr<WorkerClient> client;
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

  const pid_t nowhere = spawnWithEnvironment({});
  ASSERT_GT(nowhere, 0);
  EXPECT_EQ(waitForExit(nowhere), 1);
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
