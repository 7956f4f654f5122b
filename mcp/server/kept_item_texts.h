// The client texts of connection items that a server's earlier calls
// wrote, kept for its later calls.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "mcp/server/page_text.h"
#include "platform/time/calendar.h"
#include "retrieval/tools/connection_records.h"

namespace nuvaro::mcp {

// A kept connection graph answers call after call without reading, so the
// items it shows (another page of a node, the same node asked again) are
// mostly records written before. A record's client text is a function of
// the record and the calendar's zone alone: a record equal to the one kept
// under its node, in the same zone, takes the kept text instead of being
// written again. Any other record is written; nothing kept can be stale.
class KeptItemTexts {
 public:
  // The text kept for a record equal to `record` in `calendar`'s zone, or
  // null.
  std::shared_ptr<const MeasuredText> find(const retrieval::ConnectionItemRecord& record,
                                           const platform::Calendar& calendar) const;

  // Keeps `text` as the text of `record` in `calendar`'s zone, in place of
  // what its node had. The texts of another zone are dropped, and all of
  // them once a few pages' worth of nodes are kept.
  void keep(const retrieval::ConnectionItemRecord& record, const platform::Calendar& calendar,
            std::shared_ptr<const MeasuredText> text);

 private:
  static constexpr std::size_t kLimit = 1024;

  struct Kept {
    retrieval::ConnectionItemRecord record;
    std::shared_ptr<const MeasuredText> text;
  };

  std::string zone_;
  std::unordered_map<std::string, Kept> byNode_;  // by the record's node id
};

}  // namespace nuvaro::mcp
