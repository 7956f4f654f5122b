/*
 * Substitutes a logger-backed sink for an empty one, so callers can invoke the result without
 * testing it first.
 */
#include "store/memory/brain_log.h"

#include <memory>

#include "platform/log/logger.h"

namespace nuvaro::store {

BrainLog brainLogOrDefault(BrainLog log) {
  if (log) return log;
  return [logger = std::make_shared<const platform::Logger>(platform::kCategoryBrainInbox)](std::string_view line) {
    logger->notice(line);
  };
}

}  // namespace nuvaro::store
