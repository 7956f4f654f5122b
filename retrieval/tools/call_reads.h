// CallReads: the store reads of one tool call, kept for every run of that
// call, so a caller that runs it under several page limits reads once.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "retrieval/tools/read_store.h"
#include "store/reader/found.h"

namespace nuvaro::retrieval {

// A tool names each of its reads by a site text; within one call a site
// always runs the same statement, only its row limit may differ between
// runs. Holds successful reads only: a failed read ends the call.
class CallReads {
 public:
  // The value of `read()` (a function returning std::expected), read on the
  // first request for `site` and given again on every later one.
  template <class Read>
  auto once(std::string_view site, Read&& read) -> std::invoke_result_t<Read> {
    using Value = typename std::invoke_result_t<Read>::value_type;
    if (auto entry = reads_.find(site); entry != reads_.end()) return std::any_cast<const Value&>(entry->second.value);
    auto result = std::invoke(std::forward<Read>(read));
    if (result) reads_.insert_or_assign(std::string(site), Entry{*result, 0});
    return result;
  }

  // The value of `read(limit)` (an ordered read of at most `limit` rows,
  // giving a store::Found or a vector of rows). A kept read of limit M
  // serves a smaller limit with its first rows only when no row of its
  // statement failed to decode: when it holds M rows, or as many as its
  // statement gave (a Found that counts them). Then the first rows are
  // exactly those a read at the smaller limit gives. Otherwise the store is
  // read again and that read kept.
  template <class Read>
  auto rows(std::string_view site, std::int64_t limit, Read&& read) -> std::invoke_result_t<Read, std::int64_t> {
    using Value = typename std::invoke_result_t<Read, std::int64_t>::value_type;
    if (auto entry = reads_.find(site); entry != reads_.end()) {
      const auto& kept = std::any_cast<const Value&>(entry->second.value);
      const std::int64_t keptLimit = entry->second.limit;
      if (limit == keptLimit) return kept;
      if (limit >= 0 && limit < keptLimit && noRowLeftOut(kept, keptLimit)) {
        Value prefix = kept;
        auto& items = itemsOf(prefix);
        if (std::cmp_less(limit, items.size())) {
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(limit), items.end());
        }
        setStatementRows(prefix, static_cast<std::int64_t>(items.size()));
        return prefix;
      }
    }
    auto result = std::invoke(std::forward<Read>(read), limit);
    if (result) reads_.insert_or_assign(std::string(site), Entry{*result, limit});
    return result;
  }

 private:
  struct Entry {
    std::any value;
    std::int64_t limit = 0;  // the row limit the value was read with
  };

  // True when every row the kept read's statement gave is among its items.
  template <class T>
  static bool noRowLeftOut(const store::Found<T>& found, std::int64_t limit) {
    if (found.statementRows) return std::cmp_equal(found.items.size(), *found.statementRows);
    return std::cmp_equal(found.items.size(), limit);
  }
  template <class T>
  static bool noRowLeftOut(const std::vector<T>& rows, std::int64_t limit) {
    return std::cmp_equal(rows.size(), limit);
  }
  // A prefix's statement, read at the smaller limit, gives exactly its rows.
  template <class T>
  static void setStatementRows(store::Found<T>& found, std::int64_t rows) {
    if (found.statementRows) found.statementRows = rows;
  }
  template <class T>
  static void setStatementRows(std::vector<T>&, std::int64_t) {}

  template <class T>
  static std::vector<T>& itemsOf(store::Found<T>& found) {
    return found.items;
  }
  template <class T>
  static const std::vector<T>& itemsOf(const store::Found<T>& found) {
    return found.items;
  }
  template <class T>
  static std::vector<T>& itemsOf(std::vector<T>& rows) {
    return rows;
  }
  template <class T>
  static const std::vector<T>& itemsOf(const std::vector<T>& rows) {
    return rows;
  }

  std::map<std::string, Entry, std::less<>> reads_;
};

// The read through `reads` when a caller keeps them, otherwise `read()` itself.
template <class Read>
auto readOnce(CallReads* reads, std::string_view site, Read&& read) -> std::invoke_result_t<Read> {
  if (reads == nullptr) return std::invoke(std::forward<Read>(read));
  return reads->once(site, std::forward<Read>(read));
}

// readStore(read) through `reads` when a caller keeps them: a store read
// made once per call, its failure logged and never kept.
template <class Read>
auto readStoreOnce(CallReads* reads, std::string_view site, Read&& read) {
  return readOnce(reads, site, [&] { return readStore(std::forward<Read>(read)); });
}

// The read of at most `limit` rows through `reads` when a caller keeps
// them, otherwise `read(limit)` itself.
template <class Read>
auto readRows(CallReads* reads, std::string_view site, std::int64_t limit, Read&& read)
    -> std::invoke_result_t<Read, std::int64_t> {
  if (reads == nullptr) return std::invoke(std::forward<Read>(read), limit);
  return reads->rows(site, limit, std::forward<Read>(read));
}

}  // namespace nuvaro::retrieval
