// Frames of the local transport: a u32 header length, the header JSON, a u64
// payload length and the payload, lengths little-endian; and the incremental
// reader that cuts a byte stream into frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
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
// connections. Each reader's share is charged the room its payloads take
// until they are taken, and knows what its frame in progress still needs
// to reach its announced length. A share's room grows only while every
// frame in progress could still be completed, in some order, within the
// cap; otherwise it waits. So readers whose peers keep sending never hold
// each other up for good, and a stalled peer pins only the room its bytes
// took. Nothing is refused but a payload larger than the whole cap.
class PayloadBudget {
 public:
  explicit PayloadBudget(std::size_t cap = kMaxInFlightPayloadBytes) : cap_(cap) {}
  PayloadBudget(const PayloadBudget&) = delete;
  PayloadBudget& operator=(const PayloadBudget&) = delete;

  std::size_t cap() const { return cap_; }
  std::size_t held() const;

  // Wakes every share that waits, to look at its stop flag again.
  void wake();

  // One reader's part of the budget; what it still holds goes back when it ends.
  class Share {
   public:
    explicit Share(std::shared_ptr<PayloadBudget> budget);
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // A payload of `length` bytes (at most the cap) begins.
    void announce(std::size_t length);
    // Adds `bytes` of room to the payload in progress when that is safe now.
    bool tryCharge(std::size_t bytes);
    // The same, waiting until it is safe; false, adding nothing, when `stop`
    // is set while it is not (looked at again after each `wake`).
    bool charge(std::size_t bytes, const std::atomic<bool>& stop);
    // Gives back the room of a payload taken.
    void refund(std::size_t bytes);

   private:
    std::shared_ptr<PayloadBudget> budget_;
    std::size_t id_;
  };

 private:
  struct Account {
    std::size_t held = 0;  // room charged and not given back
    std::size_t need = 0;  // room the payload in progress still lacks
  };
  // Under the mutex: whether `id` may add `bytes` with every payload in
  // progress still able to complete.
  bool isSafe(std::size_t id, std::size_t bytes) const;
  void add(std::size_t id, std::size_t bytes);

  const std::size_t cap_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t held_ = 0;
  std::size_t nextID_ = 0;
  std::map<std::size_t, Account> accounts_;
};

struct Frame {
  std::string header;   // JSON text
  std::string payload;  // raw bytes
  bool operator==(const Frame&) const = default;
};

enum class FrameError {
  headerTooLarge,   // a header length above kMaxHeaderBytes
  payloadTooLarge,  // a payload length above kMaxPayloadBytes
  overBudget,       // a payload length above the whole budget of the readers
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
  // room is charged to it until the frame is taken, and when the budget
  // cannot take the next step yet the reader waits for it (awaitingRoom).
  explicit FrameReader(std::shared_ptr<PayloadBudget> budget = nullptr);
  // Gives back what it still holds.
  ~FrameReader() = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Takes bytes as they arrive, in pieces of any size; complete frames are
  // kept for `take`. Bytes past a payload's room that the budget cannot
  // grow yet are kept (one piece at most, while the caller reads no more)
  // until `waitForRoom`. Fails, and stays failed, at a length over its cap.
  std::expected<void, FrameError> feed(std::string_view bytes);

  // True while the payload in progress waits for room in the budget: read
  // nothing more and call `waitForRoom`.
  bool awaitingRoom() const { return wantedRoom_ > 0; }

  // Waits until the budget has room for the payload's next step, then goes
  // on with the bytes kept; false, changing nothing, when `stop` is set
  // while there is none (PayloadBudget::wake makes it look again). Fails as
  // `feed` does.
  std::expected<bool, FrameError> waitForRoom(const std::atomic<bool>& stop);

  // Large payloads are read straight into their frame: while this is
  // non-empty the next bytes of the stream belong there; report how many
  // were written with `commitDirect`. Empty once the reader has failed or
  // while it awaits room.
  std::span<char> directSpace();
  void commitDirect(std::size_t count);

  // The oldest complete frame, if any.
  std::optional<Frame> take();

  // At the end of the stream: fails with `truncated` when it ended inside a frame.
  std::expected<void, FrameError> finish() const;

 private:
  enum class Stage { headerLength, header, payloadLength, payload };
  std::expected<void, FrameError> advance();
  // Makes room for the next payload bytes when the room so far is full;
  // false when the budget cannot give it yet (the step then waits).
  bool growPayload();

  std::optional<PayloadBudget::Share> share_;
  std::size_t budgetCap_ = 0;
  Stage stage_ = Stage::headerLength;
  unsigned char length_[8] = {};
  std::size_t lengthFill_ = 0;
  std::size_t fill_ = 0;  // bytes of the current header or payload so far
  std::size_t payloadLength_ = 0;  // as announced; the payload's room is its size
  Frame current_;
  std::deque<Frame> done_;
  std::size_t wantedRoom_ = 0;  // the room the payload waits to grow to
  std::string kept_;  // bytes that came while it waits
  std::optional<FrameError> failed_;
};

}  // namespace nuvaro::platform::ipc
