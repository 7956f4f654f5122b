// What the scripted test worker answers.
#pragma once

#include <string_view>

namespace nuvaro::worker::testing {

// The answer of every English answer step.
inline constexpr std::string_view kScriptedAnswer = "Hello from the scripted model";

// Options of the scripted worker, before the program's own, each with a
// whole number: the previews heard at once, and the milliseconds an idle
// decoder is kept.
inline constexpr std::string_view kPreviewDecodersOption = "--preview-decoders";
inline constexpr std::string_view kIdleDecoderMillisecondsOption = "--idle-decoder-ms";

}  // namespace nuvaro::worker::testing
