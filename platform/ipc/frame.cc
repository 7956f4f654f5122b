#include "platform/ipc/frame.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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

std::size_t PayloadBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

void PayloadBudget::wake() {
  { std::lock_guard lock(mutex_); }  // a waiter between its look and its wait sees the flag
  changed_.notify_all();
}

// The banker's test for one kind of resource: with the payloads in
// progress taken by what they still lack, smallest first, each must fit in
// what is free once those before it have completed and been given back.
bool PayloadBudget::isSafe(std::size_t id, std::size_t bytes) const {
  if (held_ + bytes > cap_) return false;
  std::vector<std::pair<std::size_t, std::size_t>> byNeed;  // (need, held) after the charge
  byNeed.reserve(accounts_.size());
  for (const auto& [key, account] : accounts_) {
    const std::size_t added = key == id ? bytes : 0;
    byNeed.emplace_back(account.need - std::min(account.need, added), account.held + added);
  }
  std::sort(byNeed.begin(), byNeed.end());
  std::size_t free = cap_ - held_ - bytes;
  for (const auto& [need, held] : byNeed) {
    if (need > free) return false;
    free += held;
  }
  return true;
}

void PayloadBudget::add(std::size_t id, std::size_t bytes) {
  Account& account = accounts_.at(id);
  account.held += bytes;
  account.need -= std::min(account.need, bytes);
  held_ += bytes;
}

PayloadBudget::Share::Share(std::shared_ptr<PayloadBudget> budget) : budget_(std::move(budget)) {
  std::lock_guard lock(budget_->mutex_);
  id_ = budget_->nextID_++;
  budget_->accounts_.emplace(id_, Account{});
}

PayloadBudget::Share::~Share() {
  {
    std::lock_guard lock(budget_->mutex_);
    budget_->held_ -= budget_->accounts_.at(id_).held;
    budget_->accounts_.erase(id_);
  }
  budget_->changed_.notify_all();
}

void PayloadBudget::Share::announce(std::size_t length) {
  std::lock_guard lock(budget_->mutex_);
  budget_->accounts_.at(id_).need = length;
}

bool PayloadBudget::Share::tryCharge(std::size_t bytes) {
  {
    std::lock_guard lock(budget_->mutex_);
    if (!budget_->isSafe(id_, bytes)) return false;
    budget_->add(id_, bytes);
  }
  budget_->changed_.notify_all();
  return true;
}

bool PayloadBudget::Share::charge(std::size_t bytes, const std::atomic<bool>& stop) {
  {
    std::unique_lock lock(budget_->mutex_);
    bool safe = false;
    budget_->changed_.wait(lock, [&] {
      safe = budget_->isSafe(id_, bytes);
      return safe || stop.load();
    });
    if (!safe) return false;
    budget_->add(id_, bytes);
  }
  budget_->changed_.notify_all();
  return true;
}

void PayloadBudget::Share::refund(std::size_t bytes) {
  {
    std::lock_guard lock(budget_->mutex_);
    Account& account = budget_->accounts_.at(id_);
    account.held -= bytes;
    budget_->held_ -= bytes;
  }
  budget_->changed_.notify_all();
}

std::string framePrefix(std::string_view header, std::size_t payloadSize) {
  std::string prefix;
  prefix.reserve(12 + header.size());
  appendLittleEndian(prefix, header.size(), 4);
  prefix += header;
  appendLittleEndian(prefix, payloadSize, 8);
  return prefix;
}

std::string encodeFrame(const Frame& frame) { return framePrefix(frame.header, frame.payload.size()) + frame.payload; }

FrameReader::FrameReader(std::shared_ptr<PayloadBudget> budget) {
  if (!budget) return;
  budgetCap_ = budget->cap();
  share_.emplace(std::move(budget));
}

std::expected<void, FrameError> FrameReader::feed(std::string_view bytes) {
  if (failed_) return std::unexpected(*failed_);
  if (awaitingRoom()) {
    kept_.append(bytes);
    return {};
  }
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
        if (stage_ == Stage::payload && !growPayload()) {
          kept_.assign(bytes);  // the rest waits with the room
          return {};
        }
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

std::expected<bool, FrameError> FrameReader::waitForRoom(const std::atomic<bool>& stop) {
  if (failed_) return std::unexpected(*failed_);
  if (!awaitingRoom()) return true;
  if (!share_->charge(wantedRoom_ - current_.payload.size(), stop)) return false;
  current_.payload.resize(wantedRoom_);
  wantedRoom_ = 0;
  std::string kept = std::move(kept_);
  kept_.clear();
  if (auto fed = feed(kept); !fed) return std::unexpected(fed.error());
  return true;
}

bool FrameReader::growPayload() {
  const std::size_t room = current_.payload.size();
  if (fill_ < room || room == payloadLength_) return true;
  const std::size_t grown = std::min(payloadLength_, std::max(kFirstPayloadRoom, 2 * room));
  if (share_ && !share_->tryCharge(grown - room)) {
    wantedRoom_ = grown;
    return false;
  }
  current_.payload.resize(grown);
  return true;
}

std::span<char> FrameReader::directSpace() {
  if (failed_ || awaitingRoom() || stage_ != Stage::payload) return {};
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
        if (share_ && length > budgetCap_) {  // it could never be held whole, and would wait for ever
          failed_ = FrameError::overBudget;
          return std::unexpected(*failed_);
        }
        if (share_) share_->announce(length);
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
  if (share_) share_->refund(frame.payload.size());
  return frame;
}

std::expected<void, FrameError> FrameReader::finish() const {
  if (failed_) return std::unexpected(*failed_);
  if (stage_ != Stage::headerLength || lengthFill_ != 0) return std::unexpected(FrameError::truncated);
  return {};
}

}  // namespace nuvaro::platform::ipc
