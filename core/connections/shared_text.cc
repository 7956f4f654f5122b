/*
 * Holds a text in one allocation, a Block of count and size with the bytes right behind it: a copy
 * raises the count, and the destructor that takes it from 1 to 0 frees the block.
 */
#include "core/connections/shared_text.h"

#include <cstring>
#include <new>
#include <utility>

namespace nuvaro::core {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  void* memory = ::operator new(sizeof(Block) + text.size());
  block_ = new (memory) Block{1, text.size()};
  std::memcpy(reinterpret_cast<char*>(block_ + 1), text.data(), text.size());
}

SharedText::SharedText(const SharedText& other) noexcept : block_(other.block_) {
  if (block_) block_->copies.fetch_add(1, std::memory_order_relaxed);
}

SharedText& SharedText::operator=(SharedText other) noexcept {
  std::swap(block_, other.block_);
  return *this;
}

SharedText::~SharedText() {
  // Acquire-release makes the other owners' last uses happen before the block is freed.
  if (block_ && block_->copies.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
}

std::string_view SharedText::view() const noexcept {
  if (!block_) return {};
  return {reinterpret_cast<const char*>(block_ + 1), block_->size};
}

}  // namespace nuvaro::core
