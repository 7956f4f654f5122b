// The morning brief: at most one brief thread per day, its brief message, and
// the reminders it posts into commitment threads.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/assistant/assistant_payloads.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// A brief the host composed for `day` (day texts must sort in calendar
// order), with the items it lists in its order and, per commitment thread
// id, the reminder to post there.
struct MorningBriefDraft {
  std::string day;
  core::BriefCounts counts;
  std::vector<std::string> itemIDs;
  std::map<std::string, core::AssistantPostReason> posts;
  bool operator==(const MorningBriefDraft&) const = default;
};

// Makes the day's brief thread, posts the brief into it and each reminder
// into its thread (in ascending thread id order) unless the thread is
// missing or already holds the same reminder text, all at `now`. Returns the
// new thread's id; none, with nothing written, when a brief for this day or
// a later one exists. Fails with the write's error, writing nothing.
std::expected<std::optional<std::string>, StoreWriteError> postMorningBrief(Store& store,
                                                                            const MorningBriefDraft& draft,
                                                                            platform::Date now);

}  // namespace nuvaro::store
