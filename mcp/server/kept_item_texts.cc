/*
 * Holds one text per node, all for a single zone; lookups change nothing, and only keeping a text
 * switches the zone or empties the map.
 */
#include "mcp/server/kept_item_texts.h"

#include <utility>

namespace nuvaro::mcp {

std::shared_ptr<const MeasuredText> KeptItemTexts::find(const retrieval::ConnectionItemRecord& record,
                                                        const platform::Calendar& calendar) const {
  if (calendar.timeZoneID() != zone_) return nullptr;
  auto kept = byNode_.find(record.node.id);
  if (kept == byNode_.end() || !(kept->second.record == record)) return nullptr;
  return kept->second.text;
}

void KeptItemTexts::keep(const retrieval::ConnectionItemRecord& record, const platform::Calendar& calendar,
                         std::shared_ptr<const MeasuredText> text) {
  // With 1024 nodes kept, a new node empties the map and ends up alone in it, while a node already
  // there is just replaced.
  if (calendar.timeZoneID() != zone_ || (byNode_.size() >= kLimit && !byNode_.contains(record.node.id))) {
    byNode_.clear();
    zone_ = calendar.timeZoneID();
  }
  byNode_.insert_or_assign(record.node.id, Kept{record, std::move(text)});
}

}  // namespace nuvaro::mcp
