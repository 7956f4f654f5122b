// Readable fixed UUIDs for tests: "00000000-0000-4000-8000-" and a
// twelve-digit number. Header-only, for test binaries.
#pragma once

#include <cstdio>

#include "platform/uuid/uuid.h"

namespace nuvaro::platform::testing {

// The UUID numbered `n` (0 to 999999999999).
inline UUID numberedUUID(long long n) {
  char text[37];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012lld", n);
  return *UUID::parse(text);
}

}  // namespace nuvaro::platform::testing
