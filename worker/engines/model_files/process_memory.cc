/*
 * Reads memory figures from the text files under /proc and turns them into bytes, falling back to
 * sysconf for the system's memory, and trims the heap on request.
 */
#include "worker/engines/model_files/process_memory.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace nuvaro::worker::model_files {
namespace {

// A "Name: value kB" line of a /proc file, in bytes.
std::optional<std::uint64_t> kilobytesField(const char* file, std::string_view name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with(name)) continue;
    // The name includes its colon, so what is left starts at the number: from "VmRSS:   2048 kB"
    // the extraction skips the blanks, stops before "kB" and gives 2048 * 1024 = 2097152.
    std::istringstream fields(line.substr(name.size()));
    std::uint64_t kilobytes = 0;
    if (fields >> kilobytes) return kilobytes * 1024;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t availableMemoryBytes() {
  if (auto available = kilobytesField("/proc/meminfo", "MemAvailable:")) return *available;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for what it cannot tell, which as unsigned would be a huge amount; the result
  // is 0 instead.
  return pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) : 0;
}

std::optional<std::uint64_t> residentMemoryBytes() { return kilobytesField("/proc/self/status", "VmRSS:"); }

void returnFreedMemory() { ::malloc_trim(0); }

}  // namespace nuvaro::worker::model_files
