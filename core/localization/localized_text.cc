#include "core/localization/localized_text.h"

#include <algorithm>
#include <vector>

namespace nuvaro::core {
namespace {

struct Entry {
  std::string_view japanese;
  std::string_view english;
};

// One table for the whole library. Each area keeps its rows in its own
// include file so that the table reads by area; the rows are sorted once.
const std::vector<Entry>& sortedTable() {
  static const std::vector<Entry> table = [] {
    std::vector<Entry> rows{
#include "core/localization/strings_capture.inc"
#include "core/localization/strings_memory.inc"
#include "core/localization/strings_notes.inc"
#include "core/localization/strings_intelligence.inc"
#include "core/localization/strings_automation.inc"
    };
    std::sort(rows.begin(), rows.end(), [](const Entry& a, const Entry& b) { return a.japanese < b.japanese; });
    return rows;
  }();
  return table;
}

const Entry* find(std::string_view japanese) {
  const auto& table = sortedTable();
  const auto it = std::lower_bound(table.begin(), table.end(), japanese,
                                   [](const Entry& e, std::string_view key) { return e.japanese < key; });
  return (it != table.end() && it->japanese == japanese) ? &*it : nullptr;
}

}  // namespace

std::string_view localized(std::string_view japanese, NuvaroLanguage language) {
  if (language == NuvaroLanguage::ja) return japanese;
  const Entry* entry = find(japanese);
  return entry ? entry->english : japanese;
}

bool hasTranslation(std::string_view japanese) { return find(japanese) != nullptr; }

}  // namespace nuvaro::core
