// What the scripted test worker answers.
#pragma once

#include <string_view>

namespace nuvaro::worker::testing {

// The answer of every English answer step.
inline constexpr std::string_view kScriptedAnswer = "Hello from the scripted model";

}  // namespace nuvaro::worker::testing
