// Frames of the local transport: a u32 header length, the header JSON, a u64
// payload length and the payload, lengths little-endian; and the incremental
// reader that cuts a byte stream into frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nuvaro::platform::ipc {

inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// About 35 minutes of 16 kHz float32 audio.
inline constexpr std::size_t kMaxPayloadBytes = 128 * 1024 * 1024;

struct Frame {
  std::string header;   // JSON text
  std::string payload;  // raw bytes
  bool operator==(const Frame&) const = default;
};

enum class FrameError {
  headerTooLarge,   // a header length above kMaxHeaderBytes
  payloadTooLarge,  // a payload length above kMaxPayloadBytes
  truncated,        // the stream ended inside a frame
};

// The bytes before the payload: the header length, the header and the
// payload length. Header and payload must be within their caps.
std::string framePrefix(std::string_view header, std::size_t payloadSize);

// The whole frame as bytes.
std::string encodeFrame(const Frame& frame);

class FrameReader {
 public:
  // Takes bytes as they arrive, in pieces of any size; complete frames are
  // kept for `take`. Fails, and stays failed, at a length over its cap.
  std::expected<void, FrameError> feed(std::string_view bytes);

  // Large payloads are read straight into their frame: while this is
  // non-empty the next bytes of the stream belong there; report how many
  // were written with `commitDirect`.
  std::span<char> directSpace();
  void commitDirect(std::size_t count);

  // The oldest complete frame, if any.
  std::optional<Frame> take();

  // At the end of the stream: fails with `truncated` when it ended inside a frame.
  std::expected<void, FrameError> finish() const;

 private:
  enum class Stage { headerLength, header, payloadLength, payload };
  std::expected<void, FrameError> advance();

  Stage stage_ = Stage::headerLength;
  unsigned char length_[8] = {};
  std::size_t lengthFill_ = 0;
  std::size_t fill_ = 0;  // bytes of the current header or payload so far
  Frame current_;
  std::deque<Frame> done_;
  std::optional<FrameError> failed_;
};

}  // namespace nuvaro::platform::ipc
