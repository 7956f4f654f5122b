// A program run as a line-speaking child process, as an MCP client runs its
// server: request lines written to its standard input through a pipe,
// reply lines read from its standard output, every wait bounded by a time
// limit so that a child that hangs cannot hold its caller. Shared by the
// end-to-end tests and the benchmarks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace nuvaro::bench {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `program` with `arguments` (the program path is added as the
  // first), this process's environment with the `environment` entries
  // ("NAME=value") put in place of any of the same name, standard error
  // inherited. `started()` is false when the pipes or the spawn failed.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment) {
    // A child that dies must show as a failed write, not end the caller.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string_view text(*variable);
      const auto replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& entry) {
        return text.substr(0, text.find('=') + 1) == std::string_view(entry).substr(0, entry.find('=') + 1);
      });
      if (!replaced) variables.emplace_back(text);
    }
    const int spawned =
        posix_spawn(&child_, program.c_str(), &actions, nullptr, pointers(argv).data(), pointers(variables).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (spawned != 0) {
      child_ = -1;
      return;
    }
    // Writes wait with poll instead of blocking.
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Closes the input and waits up to ten seconds for the child to end,
  // then kills it.
  ~ChildProcess() {
    closeInput();
    if (!waitForExit(std::chrono::seconds(10)) && child_ > 0) {
      ::kill(child_, SIGKILL);
      int status = 0;
      ::waitpid(child_, &status, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return child_ > 0; }
  // The child's process id; -1 when it did not start.
  pid_t pid() const { return child_; }

  // Writes `bytes` as they are. False when the child stopped reading for
  // `limit` or its input is closed.
  bool write(std::string_view bytes, std::chrono::milliseconds limit) {
    if (input_ < 0) return false;
    const auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
      const ssize_t n = ::write(input_, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (Clock::now() >= deadline) return false;
      pollfd descriptor{input_, POLLOUT, 0};
      ::poll(&descriptor, 1, remainingMilliseconds(deadline));
    }
    return true;
  }

  // The next output line without its line feed; none when the output
  // ended or no whole line came within `limit`.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (const auto end = pending_.find('\n', scanned_); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = pending_.size();
      if (ended_) return std::nullopt;
      pollfd descriptor{output_, POLLIN, 0};
      const int ready = ::poll(&descriptor, 1, remainingMilliseconds(deadline));
      if (ready == 0) return std::nullopt;
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      char buffer[65536];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ended_ = true;
      }
    }
  }

  void closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }

  // Waits up to `limit` for the child to end; its exit status, or none
  // when it is still running or did not exit normally.
  std::optional<int> exitStatus(std::chrono::milliseconds limit) {
    if (!waitForExit(limit) || !WIFEXITED(status_)) return std::nullopt;
    return WEXITSTATUS(status_);
  }

 private:
  static std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
  }

  static int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
  }

  // True once the child has ended (or never started).
  bool waitForExit(std::chrono::milliseconds limit) {
    if (child_ <= 0) return exited_;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (::waitpid(child_, &status_, WNOHANG) == child_) {
        child_ = -1;
        exited_ = true;
        return true;
      }
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  pid_t child_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::string pending_;
  std::size_t scanned_ = 0;  // bytes of `pending_` known to hold no line feed
  bool ended_ = false;
};

}  // namespace nuvaro::bench
