// What the scripted test worker answers.
#pragma once

#include <string_view>

namespace nuvaro::worker::testing {

// The answer of every English answer step.
inline constexpr std::string_view kScriptedAnswer = "Hello from the scripted model";

// Options of the scripted worker, before the program's own, each with a
// whole number: the previews heard at once, the milliseconds an idle
// decoder is kept, the samples a waiting preview keeps, the payload bytes
// in flight, the call threads, the milliseconds a peer may stall mid-frame
// and the milliseconds a frame may wait for payload room.
inline constexpr std::string_view kPreviewDecodersOption = "--preview-decoders";
inline constexpr std::string_view kIdleDecoderMillisecondsOption = "--idle-decoder-ms";
inline constexpr std::string_view kPreviewWaitingSamplesOption = "--preview-waiting-samples";
inline constexpr std::string_view kPayloadBudgetOption = "--payload-budget";
inline constexpr std::string_view kCallThreadsOption = "--call-threads";
inline constexpr std::string_view kFrameStallMillisecondsOption = "--frame-stall-ms";
inline constexpr std::string_view kRoomWaitMillisecondsOption = "--room-wait-ms";

}  // namespace nuvaro::worker::testing
