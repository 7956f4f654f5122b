// Frames of the local transport: a u32 header length, the header JSON, a u64
// payload length and the payload, lengths little-endian; and the incremental
// reader that cuts a byte stream into frames.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvaro::platform::ipc {

inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// About 35 minutes of 16 kHz float32 audio.
inline constexpr std::size_t kMaxPayloadBytes = 128 * 1024 * 1024;

// The payload bytes that the readers of several connections may hold
// together before their frames are complete; twice the largest frame.
inline constexpr std::size_t kMaxInFlightPayloadBytes = 2 * kMaxPayloadBytes;

// A payload memory budget shared by the frame readers of several
// connections: each charges the payload room it holds until its frame is
// taken, and a charge that would pass the cap is refused.
class PayloadBudget {
 public:
  explicit PayloadBudget(std::size_t cap = kMaxInFlightPayloadBytes) : cap_(cap) {}

  // Adds `bytes` to what is held; false, adding nothing, when that would pass the cap.
  bool charge(std::size_t bytes);
  void refund(std::size_t bytes);

  std::size_t held() const { return held_.load(); }

 private:
  const std::size_t cap_;
  std::atomic<std::size_t> held_ = 0;
};

struct Frame {
  std::string header;   // JSON text
  std::string payload;  // raw bytes
  bool operator==(const Frame&) const = default;
};

enum class FrameError {
  headerTooLarge,   // a header length above kMaxHeaderBytes
  payloadTooLarge,  // a payload length above kMaxPayloadBytes
  overBudget,       // the payload bytes held by all readers would pass their budget
  truncated,        // the stream ended inside a frame
};

// The bytes before the payload: the header length, the header and the
// payload length. Header and payload must be within their caps.
std::string framePrefix(std::string_view header, std::size_t payloadSize);

// The whole frame as bytes.
std::string encodeFrame(const Frame& frame);

class FrameReader {
 public:
  // A payload's room grows with the bytes that have arrived, in doubling
  // steps from 64 KiB, never to its announced length at once, so a peer that
  // announces a large payload and stalls holds little. With `budget` that
  // room is charged to it until the frame is taken.
  explicit FrameReader(std::shared_ptr<PayloadBudget> budget = nullptr) : budget_(std::move(budget)) {}
  // Refunds what it still holds.
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Takes bytes as they arrive, in pieces of any size; complete frames are
  // kept for `take`. Fails, and stays failed, at a length over its cap or a
  // payload the budget has no room for.
  std::expected<void, FrameError> feed(std::string_view bytes);

  // Large payloads are read straight into their frame: while this is
  // non-empty the next bytes of the stream belong there; report how many
  // were written with `commitDirect`. Empty once the reader has failed.
  std::span<char> directSpace();
  void commitDirect(std::size_t count);

  // The oldest complete frame, if any.
  std::optional<Frame> take();

  // At the end of the stream: fails with `truncated` when it ended inside a frame.
  std::expected<void, FrameError> finish() const;

 private:
  enum class Stage { headerLength, header, payloadLength, payload };
  std::expected<void, FrameError> advance();
  // Makes room for the next payload bytes when the room so far is full.
  bool growPayload();

  std::shared_ptr<PayloadBudget> budget_;
  Stage stage_ = Stage::headerLength;
  unsigned char length_[8] = {};
  std::size_t lengthFill_ = 0;
  std::size_t fill_ = 0;  // bytes of the current header or payload so far
  std::size_t payloadLength_ = 0;  // as announced; the payload's room is its size
  Frame current_;
  std::deque<Frame> done_;
  std::size_t charged_ = 0;  // payload room of current_ and done_, charged to the budget
  std::optional<FrameError> failed_;
};

}  // namespace nuvaro::platform::ipc
