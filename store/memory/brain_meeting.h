// The meeting import: one enriched session becomes a memory source through
// the host's language model, its claims the user's own only where the
// user's own utterances back them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/time/date.h"
#include "store/memory/brain_log.h"
#include "store/memory/brain_extract.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// What one run did: the model answered, the items the import gave, the
// input was too long, something failed.
struct BrainMeetingReport {
  bool sent = false;
  std::int64_t claims = 0;
  bool tooLong = false;
  bool failed = false;
  bool operator==(const BrainMeetingReport&) const = default;
};

class BrainMeeting {
 public:
  using Log = BrainLog;

  static constexpr std::size_t maxInputCharacters = 60000;
  static constexpr std::size_t maxClaims = 20;

  // Without `log`, lines go to the log under "BrainInbox".
  explicit BrainMeeting(std::shared_ptr<Store> store, Log log = {});

  // Reads session `sessionID` (its lines, the version of its latest
  // completed enrichment, its most named company and project), asks
  // `extract` and imports the source. A session not enriched yet or without
  // lines sends nothing. Writes one summary line. Never fails.
  BrainMeetingReport run(const std::string& sessionID, platform::Date now, const BrainExtract& extract);

  // The session's end (its start when it has none); none when there is no
  // such session or it cannot be read.
  std::optional<platform::Date> meetingEndedAt(const std::string& sessionID) const;

 private:
  std::shared_ptr<Store> store_;
  Log log_;
};

}  // namespace nuvaro::store
