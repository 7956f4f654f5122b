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

// Small steps complete their payloads at once, so they need only fit in the
// cap. Large ones take the banker's test for one kind of resource: with the
// large payloads in progress taken by what they still lack, smallest first,
// each must fit in what large ones may use once those before it have
// completed and been given back.
bool PayloadBudget::isSafe(std::initializer_list<Step> steps) const {
  std::size_t total = 0;
  std::size_t large = 0;
  for (const Step& step : steps) {
    total += step.bytes;
    if (!accounts_.at(step.id).small) large += step.bytes;
  }
  if (held_ + total > cap_) return false;
  if (large == 0) return true;
  std::vector<std::pair<std::size_t, std::size_t>> byNeed;  // (need, held) after the steps
  byNeed.reserve(accounts_.size());
  std::size_t largeHeld = 0;
  for (const auto& [key, account] : accounts_) {
    if (account.small) continue;
    std::size_t added = 0;
    for (const Step& step : steps) added += step.id == key ? step.bytes : 0;
    largeHeld += account.held;
    byNeed.emplace_back(account.need - std::min(account.need, added), account.held + added);
  }
  if (largeHeld + large > largeCap_) return false;
  std::sort(byNeed.begin(), byNeed.end());
  std::size_t free = largeCap_ - largeHeld - large;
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

// A step that passes one waiting before it could make that one wait longer,
// so it goes only when it leaves the earliest waiting step possible, or is
// small. When every share that holds room waits in line, none will give
// room back on its own, and any step that is safe goes.
void PayloadBudget::serveLine(std::optional<std::size_t> asking) {
  if (line_.empty()) return;
  bool roomWillComeBack = false;
  for (const auto& [id, account] : accounts_) roomWillComeBack = roomWillComeBack || (account.held > 0 && account.wanted == 0);
  std::optional<Step> earliest;  // the first step in line that stays there
  for (auto at = line_.begin(); at != line_.end();) {
    Account& account = accounts_.at(*at);
    const Step step{*at, account.wanted};
    const bool passes = !earliest || account.small || !roomWillComeBack;
    if (isSafe({step}) && (passes || isSafe({step, *earliest}))) {
      add(step.id, step.bytes);
      account.wanted = 0;
      if (account.onGranted && step.id != asking) account.onGranted();
      at = line_.erase(at);
    } else {
      if (!earliest) earliest = step;
      ++at;
    }
  }
}

PayloadBudget::Share::Share(std::shared_ptr<PayloadBudget> budget, std::function<void()> onGranted) : budget_(std::move(budget)) {
  std::lock_guard lock(budget_->mutex_);
  id_ = budget_->nextID_++;
  budget_->accounts_.emplace(id_, Account{.onGranted = std::move(onGranted)});
}

PayloadBudget::Share::~Share() {
  std::lock_guard lock(budget_->mutex_);
  budget_->held_ -= budget_->accounts_.at(id_).held;
  budget_->accounts_.erase(id_);
  std::erase(budget_->line_, id_);
  budget_->serveLine();
}

void PayloadBudget::Share::announce(std::size_t length) {
  std::lock_guard lock(budget_->mutex_);
  Account& account = budget_->accounts_.at(id_);
  account.need = length;
  account.small = length <= kSmallPayloadBytes;
}

bool PayloadBudget::Share::charge(std::size_t bytes) {
  std::lock_guard lock(budget_->mutex_);
  budget_->accounts_.at(id_).wanted = bytes;
  budget_->line_.push_back(id_);
  budget_->serveLine(id_);
  return budget_->accounts_.at(id_).wanted == 0;
}

bool PayloadBudget::Share::waiting() const {
  std::lock_guard lock(budget_->mutex_);
  return budget_->accounts_.at(id_).wanted != 0;
}

void PayloadBudget::Share::refund(std::size_t bytes) {
  std::lock_guard lock(budget_->mutex_);
  Account& account = budget_->accounts_.at(id_);
  account.held -= bytes;
  budget_->held_ -= bytes;
  budget_->serveLine();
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

FrameReader::FrameReader(std::shared_ptr<PayloadBudget> budget, std::function<void()> onRoom) {
  if (!budget) return;
  budgetCap_ = budget->cap();
  largeBudgetCap_ = budget->largeCap();
  share_.emplace(std::move(budget), std::move(onRoom));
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

std::expected<bool, FrameError> FrameReader::takeRoom() {
  if (failed_) return std::unexpected(*failed_);
  if (!awaitingRoom()) return true;
  if (share_->waiting()) return false;
  current_.payload.resize(wantedRoom_);
  wantedRoom_ = 0;
  std::string kept = std::move(kept_);
  kept_.clear();
  if (auto fed = feed(kept); !fed) return std::unexpected(fed.error());
  return true;
}

std::size_t FrameReader::payloadBytesToCome() const {
  if (stage_ != Stage::payload) return 0;
  return payloadLength_ - fill_ - std::min(kept_.size(), payloadLength_ - fill_);
}

bool FrameReader::growPayload() {
  const std::size_t room = current_.payload.size();
  if (fill_ < room || room == payloadLength_) return true;
  const std::size_t grown = std::min(payloadLength_, std::max(kFirstPayloadRoom, 2 * room));
  if (share_ && !share_->charge(grown - room)) {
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
        // One the budget could never hold whole would wait for ever.
        if (share_ && length > (length <= kSmallPayloadBytes ? budgetCap_ : largeBudgetCap_)) {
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
