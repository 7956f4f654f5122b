/*
 * Splits a count into contiguous ranges and runs a callback once per part, part 0 on the calling
 * thread; the first exception caught is kept until all threads have ended.
 */
#include "core/connections/build_threads.h"

#include <exception>
#include <mutex>
#include <thread>

namespace nuvaro::core {

std::size_t buildParts(std::size_t count, std::size_t perPart) {
  return std::clamp<std::size_t>(count / std::max<std::size_t>(perPart, 1), 1, kMostBuildThreads);
}

std::pair<std::size_t, std::size_t> partRange(std::size_t count, std::size_t parts, std::size_t part) {
  // Rounded up, so 9 items in 8 parts give width 2 and parts 5 to 7 come out empty.
  const std::size_t width = (count + parts - 1) / std::max<std::size_t>(parts, 1);
  return {std::min(count, part * width), part + 1 == parts ? count : std::min(count, (part + 1) * width)};
}

void onBuildThreads(std::size_t parts, const std::function<void(std::size_t part)>& work) {
  std::mutex mutex;
  std::exception_ptr thrown;
  auto run = [&](std::size_t part) {
    try {
      work(part);
    } catch (...) {
      std::lock_guard lock(mutex);
      if (!thrown) thrown = std::current_exception();
    }
  };
  {
    // Leaving this block joins the threads, so `thrown` is read below without the lock.
    std::vector<std::jthread> others;
    others.reserve(parts > 1 ? parts - 1 : 0);
    for (std::size_t part = 1; part < parts; ++part) others.emplace_back(run, part);
    if (parts > 0) run(0);
  }
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace nuvaro::core
