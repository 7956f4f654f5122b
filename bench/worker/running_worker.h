// The built NuvaroWorker listening in a fresh owner-only folder, as the host
// starts it, ended with SIGTERM; with NUVARO_BENCH_WORKER_PROGRAM set, that
// program instead (an earlier build, for a figure before a change).
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "worker/protocol/client/worker_client.h"

extern char** environ;

namespace nuvaro::worker {

class RunningWorker {
 public:
  RunningWorker() : RunningWorker(std::getenv("NUVARO_BENCH_WORKER_PROGRAM") ? std::getenv("NUVARO_BENCH_WORKER_PROGRAM")
                                                                             : NUVARO_WORKER_PROGRAM) {}
  // `program` in place of the built NuvaroWorker.
  explicit RunningWorker(std::string program) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nuvaro-bench-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
    socket_ = folder_ + "/run/worker.sock";
    std::string flag = "--listen";
    char* argv[] = {program.data(), flag.data(), socket_.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~RunningWorker() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }
  RunningWorker(const RunningWorker&) = delete;
  RunningWorker& operator=(const RunningWorker&) = delete;

  const std::string& socketPath() const { return socket_; }

  std::unique_ptr<WorkerClient> connect(WorkerCallbacks callbacks = {}) {
    for (int attempt = 0; attempt < 500 && pid_ > 0; ++attempt) {
      if (auto client = WorkerClient::connect(socket_, callbacks)) return std::move(*client);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
  }

  // A figure of the worker's /proc status ("VmRSS" in kB, "Threads"), or none.
  std::optional<long> status(const std::string& key) const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(file, line)) {
      if (line.starts_with(key + ":")) return std::stol(line.substr(key.size() + 1));
    }
    return std::nullopt;
  }
  double residentMiB() const { return static_cast<double>(status("VmRSS").value_or(0)) / 1024.0; }

  // Sets the worker's high-water mark of resident memory ("VmHWM") to what
  // it holds now; false when the system does not let it.
  bool resetPeakMemory() const {
    std::ofstream file("/proc/" + std::to_string(pid_) + "/clear_refs");
    file << "5";
    file.flush();
    return static_cast<bool>(file);
  }

  // The files the worker has open (its sockets among them).
  long openFiles() const {
    long count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator at("/proc/" + std::to_string(pid_) + "/fd", error), end; !error && at != end;
         at.increment(error)) {
      ++count;
    }
    return count;
  }

 private:
  std::string folder_;
  std::string socket_;
  pid_t pid_ = -1;
};

}  // namespace nuvaro::worker
