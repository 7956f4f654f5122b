#include "core/connections/connection_key.h"

#include "core/common/white_space.h"
#include "platform/text/case_mapping.h"
#include "platform/text/normalization.h"
#include "platform/text/trimming.h"

namespace nuvaro::core {

std::string connectionKey(std::string_view name) {
  // The order matters: NFKC can turn a compatibility space into a plain one
  // that the trim then removes, and lower-casing comes last.
  const std::string composed = platform::nfkc(name);
  return platform::lowercased(platform::trimmed(composed, isWhiteSpaceOrLineBreak));
}

std::string companyNodeID(std::string_view name) { return companyNodeIDOfKey(connectionKey(name)); }

std::string companyNodeIDOfKey(std::string_view key) { return "company:" + std::string(key); }

}  // namespace nuvaro::core
