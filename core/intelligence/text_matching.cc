#include "core/intelligence/text_matching.h"

#include "platform/text/normalization.h"

namespace nuvaro::core {

bool textOrderLess(std::string_view a, std::string_view b) {
  // UTF-8 byte order is scalar order.
  return platform::nfc(a) < platform::nfc(b);
}

std::size_t clampedLimit(long long limit) { return limit < 0 ? 0 : static_cast<std::size_t>(limit); }

}  // namespace nuvaro::core
