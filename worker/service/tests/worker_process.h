// The built NuvaroWorker as a child process listening in a fresh owner-only
// folder, clients of it over the real socket, a way to wait for a client
// call's outcome, and audio streamed to a live preview.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "worker/protocol/audio.h"
#include "worker/protocol/client/worker_client.h"

extern char** environ;

namespace nuvaro::worker::testing {

inline constexpr const char* kWorkerProgram = NUVARO_WORKER_PROGRAM;
// The same program over a scripted, available language model.
inline constexpr const char* kScriptedWorkerProgram = NUVARO_SCRIPTED_WORKER_PROGRAM;

// Starts `program` (by default NuvaroWorker) with `arguments`; the child's pid, or -1.
inline pid_t spawnWorker(const std::vector<std::string>& arguments, const posix_spawn_file_actions_t* actions = nullptr,
                         const char* program = kWorkerProgram) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program, actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The exit status of `pid` once it ends, or none when it does not end within `timeout`.
inline std::optional<int> waitForExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// A folder of this test's own, 0700, removed with everything in it.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvaro-worker-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One worker listening at <folder>/run/worker.sock until destroyed, when it
// gets SIGTERM and must end with status 0 and its socket gone. `options`
// come before the listening ones (the scripted worker's own).
class WorkerProcess {
 public:
  explicit WorkerProcess(const char* program = kWorkerProgram, std::vector<std::string> options = {})
      : socket_(folder_.path() + "/run/worker.sock") {
    options.insert(options.end(), {"--listen", socket_});
    pid_ = spawnWorker(options, nullptr, program);
  }
  ~WorkerProcess() { stop(); }

  const std::string& socketPath() const { return socket_; }
  pid_t pid() const { return pid_; }

  // The worker's resident memory in MiB, from its /proc status.
  double residentMiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
  }

  // The files the worker has open (its sockets among them), from /proc.
  std::size_t openFiles() const {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator at("/proc/" + std::to_string(pid_) + "/fd", error), end; !error && at != end;
         at.increment(error)) {
      ++count;
    }
    return count;
  }

  // A client of the worker, retrying while the worker is starting; none
  // when it never listens.
  std::unique_ptr<WorkerClient> connect(WorkerCallbacks callbacks = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (auto client = WorkerClient::connect(socket_, callbacks)) return std::move(*client);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  // Sends SIGTERM; the exit status, or none when it did not end.
  std::optional<int> stop() {
    if (pid_ <= 0) return exit_;
    kill(pid_, SIGTERM);
    exit_ = waitForExit(pid_);
    if (!exit_) kill(pid_, SIGKILL), waitForExit(pid_);
    pid_ = -1;
    return exit_;
  }

 private:
  TemporaryFolder folder_;
  std::string socket_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

// Runs `start` with a completion and waits for the outcome it delivers.
template <class Value, class Failure, class Start>
Outcome<Value, Failure> await(Start start) {
  auto promise = std::make_shared<std::promise<Outcome<Value, Failure>>>();
  auto future = promise->get_future();
  const bool sent = static_cast<bool>(start([promise](Outcome<Value, Failure> outcome) { promise->set_value(std::move(outcome)); }));
  if (!sent) return {std::nullopt, std::unexpected(std::nullopt)};
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return {std::nullopt, std::unexpected(std::nullopt)};
  return future.get();
}

// Streams `samples` to preview `id` in pieces of 0.1 s, then half a second of silence.
inline void streamPreview(WorkerClient& client, const std::string& id, std::vector<float> samples) {
  samples.resize(samples.size() + 8000, 0.0f);
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    const std::size_t end = std::min(samples.size(), at + 1600);
    const auto pcm = pcmBytes(std::span(samples).subspan(at, end - at));
    ASSERT_TRUE(client.transcribePreview(id, pcm));
  }
}

// Callback texts as they arrive, and waiting for one.
class Received {
 public:
  WorkerCallbacks callbacks() {
    return {[this](std::string id, std::string text) { add("chunk " + id + ":" + text); },
            [this](std::string id, std::string text) { add(id + ":" + text); }};
  }
  bool waitFor(const std::string& entry, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    return waitForOne([&](const std::string& received) { return received == entry; }, timeout);
  }
  // Whether an entry for which `matches` holds arrives within `timeout`.
  template <class Match>
  bool waitForOne(Match&& matches, std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return std::ranges::any_of(all_, matches); });
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return all_;
  }

 private:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    all_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> all_;
};

}  // namespace nuvaro::worker::testing
