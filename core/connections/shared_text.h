// SharedText: an immutable text whose copies share one allocation, so that
// a text many pieces of a graph name (a session's id and title, a segment
// named by two edges) is held once.
#pragma once

#include <atomic>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace nuvaro::core {

class SharedText {
 public:
  // The empty text; it holds no allocation.
  SharedText() = default;
  // A copy of `text` (none is allocated for an empty one).
  explicit SharedText(std::string_view text);
  SharedText(const SharedText& other) noexcept;
  SharedText(SharedText&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  SharedText& operator=(SharedText other) noexcept;
  ~SharedText();

  std::string_view view() const noexcept;
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  bool empty() const noexcept { return block_ == nullptr; }
  // What tells this text's allocation from others: the same for every copy
  // of it, none (null) for the empty text. Two texts of equal bytes made
  // apart have two.
  const void* allocation() const noexcept { return block_; }

  friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& stream, const SharedText& text) { return stream << text.view(); }

 private:
  // The count of copies and the size, followed by the bytes of the text.
  struct Block {
    std::atomic<std::size_t> copies;
    std::size_t size;
  };

  Block* block_ = nullptr;
};

}  // namespace nuvaro::core
