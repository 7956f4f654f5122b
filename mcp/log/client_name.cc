// The client name as the access log records it.
#include <string>

#include "mcp/log/access_log.h"
#include "platform/text/graphemes.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::mcp {
namespace {

constexpr std::size_t kClientNameLimit = 64;  // user-perceived characters

bool isControlOrFormat(char32_t scalar) {
  const auto category = platform::generalCategory(scalar);
  return category == platform::GeneralCategory::control || category == platform::GeneralCategory::format;
}

bool isSpaceOrTab(char32_t scalar) {
  return scalar == U'\t' || platform::generalCategory(scalar) == platform::GeneralCategory::spaceSeparator;
}

}  // namespace

std::string MCPAccessLog::normalizedClient(std::optional<std::string_view> name) {
  // Decoding first also turns any invalid bytes into U+FFFD, so the logged
  // name is always valid UTF-8.
  std::string kept;
  for (char32_t scalar : platform::scalars(name.value_or(std::string_view{}))) {
    if (!isControlOrFormat(scalar)) platform::appendUtf8(kept, scalar);
  }
  std::string_view result = platform::graphemePrefix(platform::trimmed(kept, isSpaceOrTab), kClientNameLimit);
  if (result.empty()) return "unknown";
  return std::string(result);
}

}  // namespace nuvaro::mcp
