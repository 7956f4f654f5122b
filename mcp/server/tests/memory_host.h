// A stand-in for the application's memory request box: a thread that takes
// each request file of the request folder and writes the result a test
// chooses, as the box does (dot-named temporary file, then a rename).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory/brain_request.h"
#include "platform/files/files.h"

namespace nuvaro::mcp::testing {

class MemoryHost {
 public:
  // `answer` gives the result for a request; none leaves the request where
  // it is, unanswered. The host stops when destroyed.
  MemoryHost(std::filesystem::path requestFolder,
             std::function<std::optional<core::BrainRequestResult>(const core::BrainRequest&)> answer)
      : folder_(std::move(requestFolder)), answer_(std::move(answer)), thread_([this] { serve(); }) {}
  ~MemoryHost() {
    stop_ = true;
    thread_.join();
  }

  // The requests taken so far, in order.
  std::vector<core::BrainRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      std::error_code ignored;
      for (const auto& item : std::filesystem::directory_iterator(folder_, ignored)) {
        const std::string name = item.path().filename().string();
        if (name.starts_with(".") || !name.ends_with(".json") || !item.is_regular_file()) continue;
        take(item.path(), name.substr(0, name.size() - 5));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void take(const std::filesystem::path& file, const std::string& id) {
    auto bytes = platform::readFileNoFollow(file, 1 << 20);
    if (!bytes) return;
    auto request = core::BrainRequest::decode(*bytes);
    if (!request) return;
    auto result = answer_(*request);
    if (!result) return;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    const std::filesystem::path results = folder_ / "results";
    std::filesystem::create_directories(results);
    (void)platform::writeFileAtomically(results / (id + ".json"), *result->encode());
    std::filesystem::remove(file);
  }

  std::filesystem::path folder_;
  std::function<std::optional<core::BrainRequestResult>(const core::BrainRequest&)> answer_;
  mutable std::mutex mutex_;
  std::vector<core::BrainRequest> requests_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace nuvaro::mcp::testing
