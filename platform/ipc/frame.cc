#include "platform/ipc/frame.h"

#include <algorithm>
#include <cstring>

namespace nuvaro::platform::ipc {
namespace {

// Reads directly into the payload only above this size; below it the copy
// from the reader's buffer costs less than another system call.
constexpr std::size_t kDirectReadThreshold = 64 * 1024;
// The first room of a payload; each later step doubles it.
constexpr std::size_t kFirstPayloadRoom = 64 * 1024;

void appendLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint64_t littleEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

bool PayloadBudget::charge(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > cap_ || held > cap_ - bytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void PayloadBudget::refund(std::size_t bytes) { held_.fetch_sub(bytes); }

std::string framePrefix(std::string_view header, std::size_t payloadSize) {
  std::string prefix;
  prefix.reserve(12 + header.size());
  appendLittleEndian(prefix, header.size(), 4);
  prefix += header;
  appendLittleEndian(prefix, payloadSize, 8);
  return prefix;
}

std::string encodeFrame(const Frame& frame) { return framePrefix(frame.header, frame.payload.size()) + frame.payload; }

std::expected<void, FrameError> FrameReader::feed(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  while (!bytes.empty()) {
    switch (stage_) {
      case Stage::headerLength:
      case Stage::payloadLength: {
        const std::size_t want = (stage_ == Stage::headerLength ? 4 : 8) - lengthFill_;
        const std::size_t n = std::min(want, bytes.size());
        std::memcpy(length_ + lengthFill_, bytes.data(), n);
        lengthFill_ += n;
        bytes.remove_prefix(n);
        break;
      }
      case Stage::header:
      case Stage::payload: {
        if (stage_ == Stage::payload && !growPayload()) return std::unexpected(*failed_);
        std::string& target = stage_ == Stage::header ? current_.header : current_.payload;
        const std::size_t n = std::min(target.size() - fill_, bytes.size());
        std::memcpy(target.data() + fill_, bytes.data(), n);
        fill_ += n;
        bytes.remove_prefix(n);
        break;
      }
    }
    if (auto step = advance(); !step) return step;
  }
  return advance();
}

FrameReader::~FrameReader() {
  if (budget_ && charged_ > 0) budget_->refund(charged_);
}

bool FrameReader::growPayload() {
  const std::size_t room = current_.payload.size();
  if (fill_ < room || room == payloadLength_) return true;
  const std::size_t grown = std::min(payloadLength_, std::max(kFirstPayloadRoom, 2 * room));
  if (budget_ && !budget_->charge(grown - room)) {
    failed_ = FrameError::overBudget;
    return false;
  }
  charged_ += grown - room;
  current_.payload.resize(grown);
  return true;
}

std::span<char> FrameReader::directSpace() {
  if (failed_ || stage_ != Stage::payload) return {};
  if (payloadLength_ - fill_ < kDirectReadThreshold || !growPayload()) return {};
  return {current_.payload.data() + fill_, current_.payload.size() - fill_};
}

void FrameReader::commitDirect(std::size_t count) {
  fill_ += count;
  (void)advance();
}

// Moves past every stage that is complete; a length read starts its part.
std::expected<void, FrameError> FrameReader::advance() {
  while (true) {
    switch (stage_) {
      case Stage::headerLength: {
        if (lengthFill_ < 4) return {};
        const auto length = littleEndian(length_, 4);
        if (length > kMaxHeaderBytes) {
          failed_ = FrameError::headerTooLarge;
          return std::unexpected(*failed_);
        }
        current_.header.assign(length, '\0');
        lengthFill_ = 0;
        fill_ = 0;
        stage_ = Stage::header;
        break;
      }
      case Stage::header:
        if (fill_ < current_.header.size()) return {};
        stage_ = Stage::payloadLength;
        break;
      case Stage::payloadLength: {
        if (lengthFill_ < 8) return {};
        const auto length = littleEndian(length_, 8);
        if (length > kMaxPayloadBytes) {
          failed_ = FrameError::payloadTooLarge;
          return std::unexpected(*failed_);
        }
        payloadLength_ = length;
        current_.payload.clear();
        lengthFill_ = 0;
        fill_ = 0;
        stage_ = Stage::payload;
        break;
      }
      case Stage::payload:
        if (fill_ < payloadLength_) return {};
        done_.push_back(std::move(current_));
        current_ = Frame{};
        fill_ = 0;
        stage_ = Stage::headerLength;
        return {};
    }
  }
}

std::optional<Frame> FrameReader::take() {
  if (done_.empty()) return std::nullopt;
  Frame frame = std::move(done_.front());
  done_.pop_front();
  // Once taken the payload is the caller's, and no longer in flight.
  if (budget_) budget_->refund(frame.payload.size());
  charged_ -= frame.payload.size();
  return frame;
}

std::expected<void, FrameError> FrameReader::finish() const {
  if (failed_) return std::unexpected(*failed_);
  if (stage_ != Stage::headerLength || lengthFill_ != 0) return std::unexpected(FrameError::truncated);
  return {};
}

}  // namespace nuvaro::platform::ipc
