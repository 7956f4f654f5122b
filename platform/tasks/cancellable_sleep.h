// Sleeping on the boot-time clock (which keeps counting while the machine is
// suspended) until the time passes or a token is cancelled.
#pragma once

#include <chrono>
#include <expected>
#include <system_error>

#include "platform/tasks/cancellation.h"

namespace nuvaro::platform {

enum class SleepOutcome { elapsed, cancelled };

// Blocks for `duration` on CLOCK_BOOTTIME, or until `token` is cancelled
// (at once when it already is). Fails only when the timer or wake-up
// descriptor cannot be made.
std::expected<SleepOutcome, std::error_code> sleepFor(std::chrono::nanoseconds duration, const CancellationToken& token);

}  // namespace nuvaro::platform
