// A model file read in order through a buffer of blocks, for headers of many small fields.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "worker/engines/model_files/model_folder.h"

namespace nuvaro::worker::model_files {

// Reads the file open at `fd`, `size` bytes long, from its start onwards,
// `blockBytes` at a time, so that thousands of small fields cost a read
// each block instead of one each.
class BlockReader {
 public:
  BlockReader(int fd, std::uint64_t size, std::uint64_t blockBytes) : fd_(fd), size_(size), blockBytes_(blockBytes) {}

  std::uint64_t position() const { return position_; }
  std::uint64_t remaining() const { return size_ - position_; }

  // The next `count` bytes into `output`; false, having moved on by none of
  // them, when the file ends first or cannot be read.
  bool read(void* output, std::uint64_t count) {
    if (count > remaining()) return false;
    auto* out = static_cast<char*>(output);
    std::uint64_t at = position_;
    for (std::uint64_t left = count; left > 0;) {
      if (at < blockStart_ || at >= blockStart_ + block_.size()) {
        if (!fill(at)) return false;
      }
      const std::uint64_t offset = at - blockStart_;
      const std::uint64_t step = std::min<std::uint64_t>(left, block_.size() - offset);
      std::memcpy(out, block_.data() + offset, static_cast<std::size_t>(step));
      out += step;
      at += step;
      left -= step;
    }
    position_ = at;
    return true;
  }

  // Passes over the next `count` bytes unread; false when the file ends first.
  bool skip(std::uint64_t count) {
    if (count > remaining()) return false;
    position_ += count;
    return true;
  }

 private:
  // The block of the file from `at`, as much of it as the file holds.
  bool fill(std::uint64_t at) {
    block_.resize(static_cast<std::size_t>(std::min(blockBytes_, size_ - at)));
    blockStart_ = at;
    if (readAt(fd_, at, block_.data(), block_.size())) return true;
    block_.clear();
    return false;
  }

  int fd_;
  std::uint64_t size_;
  std::uint64_t blockBytes_;
  std::uint64_t position_ = 0;
  std::string block_;
  std::uint64_t blockStart_ = 0;
};

}  // namespace nuvaro::worker::model_files
