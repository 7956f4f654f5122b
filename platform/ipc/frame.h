// Frames of the local transport: a u32 header length, the header JSON, a u64
// payload length and the payload, lengths little-endian; the incremental
// reader that cuts a byte stream into frames; and the budget of payload
// memory that the readers of several connections share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <initializer_list>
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

// A payload of at most this many bytes is small: a cancel, a voice choice, a
// short answer turn. Its room is charged whole, in one step.
inline constexpr std::size_t kSmallPayloadBytes = 64 * 1024;
// The part of a budget that only small payloads may use (or a sixteenth of
// a budget smaller than sixteen times this).
inline constexpr std::size_t kSmallPayloadReserveBytes = 16 * 1024 * 1024;

// The payload bytes that the readers of several connections may hold
// together before their frames are complete: twice the largest frame, and
// the reserve for small ones.
inline constexpr std::size_t kMaxInFlightPayloadBytes = 2 * kMaxPayloadBytes + kSmallPayloadReserveBytes;

// A payload memory budget shared by the frame readers of several
// connections. Each reader's share is charged the room its payloads take
// until they are taken, and knows what its payload in progress still lacks
// to reach its announced length. What holds:
// - A reserve of the cap (kSmallPayloadReserveBytes, or a sixteenth of a
//   smaller cap) only small payloads may use: they get through however
//   much the large ones hold.
// - Large payloads hold at most the rest together, and a step of room goes
//   to one only while every large payload in progress could still complete,
//   in some order, within it (the banker's test). So readers whose peers
//   keep sending never hold each other up for good.
// - A step that cannot be given at once waits in line; when room comes back
//   the line is served in the order it came, and a later step takes no room
//   that the earliest waiting one needs while a share outside the line
//   still holds room that will come back.
// - Room comes back when a payload is taken or a share ends. The budget
//   itself waits for nobody: a reader whose peer stalls mid-frame holds its
//   room until its connection ends it (Endpoint's frame stall limit), and
//   then the line moves on.
// Nothing is refused but a payload it could never hold whole: a large one
// above what large ones may hold, a small one above the cap.
class PayloadBudget {
 public:
  explicit PayloadBudget(std::size_t cap = kMaxInFlightPayloadBytes)
      : cap_(cap), largeCap_(cap - std::min(kSmallPayloadReserveBytes, cap / 16)) {}
  PayloadBudget(const PayloadBudget&) = delete;
  PayloadBudget& operator=(const PayloadBudget&) = delete;

  std::size_t cap() const { return cap_; }
  // What large payloads may hold together: the cap less the reserve. A
  // larger payload could never be held whole.
  std::size_t largeCap() const { return largeCap_; }
  std::size_t held() const;

  // One reader's part of the budget; what it still holds goes back when it
  // ends, and its place in line with it.
  class Share {
   public:
    // `onGranted` runs when a step this share waited for in line has been
    // charged: on the thread that gave room back, under the budget's lock,
    // so it may only signal (write to an eventfd, say), never block or call
    // the budget.
    explicit Share(std::shared_ptr<PayloadBudget> budget, std::function<void()> onGranted = {});
    ~Share();
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    // A payload of `length` bytes (at most the cap) begins.
    void announce(std::size_t length);
    // Adds `bytes` of room to the payload in progress when that may be done
    // now: true. Otherwise the step waits in line, to be charged when it
    // may (then `onGranted` runs): false.
    bool charge(std::size_t bytes);
    // Whether a step that `charge` left in line still waits there.
    bool waiting() const;
    // Gives back the room of a payload taken.
    void refund(std::size_t bytes);

   private:
    std::shared_ptr<PayloadBudget> budget_;
    std::size_t id_;
  };

 private:
  struct Account {
    std::size_t held = 0;    // room charged and not given back
    std::size_t need = 0;    // room the payload in progress still lacks
    bool small = false;      // the payload in progress is small
    std::size_t wanted = 0;  // the step it waits for in line; 0 when it waits for none
    std::function<void()> onGranted;
  };
  struct Step {
    std::size_t id;
    std::size_t bytes;
  };
  // Under the mutex: whether `steps` may be charged together, with every
  // payload in progress still able to complete.
  bool isSafe(std::initializer_list<Step> steps) const;
  void add(std::size_t id, std::size_t bytes);
  // Under the mutex: charges the steps in line that may be charged now, in
  // order, and signals their shares, but for `asking`, which is told by
  // its charge's result.
  void serveLine(std::optional<std::size_t> asking = std::nullopt);

  const std::size_t cap_;
  const std::size_t largeCap_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::size_t nextID_ = 0;
  std::map<std::size_t, Account> accounts_;
  std::deque<std::size_t> line_;  // shares whose step waits, in the order they came
};

struct Frame {
  std::string header;   // JSON text
  std::string payload;  // raw bytes
  bool operator==(const Frame&) const = default;
};

enum class FrameError {
  headerTooLarge,   // a header length above kMaxHeaderBytes
  payloadTooLarge,  // a payload length above kMaxPayloadBytes
  overBudget,       // a payload length the readers' budget could never hold whole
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
  // room is charged to it until the frame is taken; a step the budget cannot
  // give yet waits in its line (awaitingRoom), and `onRoom` runs when it has
  // been given (see PayloadBudget::Share for where it runs).
  explicit FrameReader(std::shared_ptr<PayloadBudget> budget = nullptr, std::function<void()> onRoom = {});
  // Gives back what it still holds, and its place in line.
  ~FrameReader() = default;
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Takes bytes as they arrive, in pieces of any size; complete frames are
  // kept for `take`. Bytes past a payload's room that the budget cannot
  // grow yet are kept (one piece at most, while the caller reads no more)
  // until `takeRoom`. Fails, and stays failed, at a length over its cap.
  std::expected<void, FrameError> feed(std::string_view bytes);

  // True while the payload in progress waits for its next step of room:
  // read nothing more, and call `takeRoom` once `onRoom` has run.
  bool awaitingRoom() const { return wantedRoom_ > 0; }

  // Once the step it waited for has been given, goes on with the bytes kept:
  // true. False, changing nothing, while it still waits. Fails as `feed` does.
  std::expected<bool, FrameError> takeRoom();

  // Whether a frame has begun and is not complete yet.
  bool inFrame() const { return stage_ != Stage::headerLength || lengthFill_ != 0; }

  // Of the payload in progress, the bytes that have not arrived yet: neither
  // read into it nor kept while it waits for room. 0 outside a payload.
  std::size_t payloadBytesToCome() const;

  // Large payloads are read straight into their frame: while this is
  // non-empty the next bytes of the stream belong there; report how many
  // were written with `commitDirect`. Empty once the reader has failed or
  // while it awaits room. When the room so far is full it asks for the next
  // step, so call it only once bytes are there to read.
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
  // false when the budget cannot give it yet (the step then waits in line).
  bool growPayload();

  std::optional<PayloadBudget::Share> share_;
  std::size_t budgetCap_ = 0;       // the largest small payload the budget can hold whole
  std::size_t largeBudgetCap_ = 0;  // and the largest large one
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
