// CallReads: the store reads of one tool call, kept for every run of that
// call, so a caller that runs it under several page limits reads once.
#pragma once

#include <algorithm>
#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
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

  // Whether a read of `site` is kept.
  bool holds(std::string_view site) const { return reads_.contains(site); }

  // The value of `read(limit)` (an ordered read of at most `limit` rows,
  // giving a store::Found or a vector of rows). A kept read of limit M
  // serves a smaller limit with its first rows only when no row of its
  // statement failed to decode: when it holds M rows, or as many as its
  // statement gave (a Found that counts them). Then the first rows are
  // exactly those a read at the smaller limit gives. Otherwise the store is
  // read again and that read kept.
  template <class Read>
  auto rows(std::string_view site, std::int64_t limit, Read&& read) -> std::invoke_result_t<Read, std::int64_t> {
    auto shared = sharedRows(site, limit, std::forward<Read>(read));
    if (!shared) return std::unexpected(std::move(shared.error()));
    return **shared;
  }

  // The same rows shared instead of copied: at the kept read's own limit,
  // the kept value itself.
  template <class Read>
  auto sharedRows(std::string_view site, std::int64_t limit, Read&& read)
      -> std::expected<std::shared_ptr<const typename std::invoke_result_t<Read, std::int64_t>::value_type>,
                       typename std::invoke_result_t<Read, std::int64_t>::error_type> {
    using Value = typename std::invoke_result_t<Read, std::int64_t>::value_type;
    using Shared = std::shared_ptr<const Value>;
    if (auto entry = reads_.find(site); entry != reads_.end()) {
      const auto& kept = std::any_cast<const Shared&>(entry->second.value);
      const std::int64_t keptLimit = entry->second.limit;
      if (limit == keptLimit) return kept;
      if (limit >= 0 && limit < keptLimit && noRowLeftOut(*kept, keptLimit)) return prefixOf(*kept, limit);
    }
    auto result = std::invoke(std::forward<Read>(read), limit);
    if (!result) return std::unexpected(std::move(result.error()));
    auto value = std::make_shared<const Value>(std::move(*result));
    reads_.insert_or_assign(std::string(site), Entry{value, limit});
    return value;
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
  // The first `limit` rows of a kept read, as a read at that limit gives
  // them: its statement gives exactly those rows.
  template <class T>
  static std::shared_ptr<const store::Found<T>> prefixOf(const store::Found<T>& found, std::int64_t limit) {
    store::Found<T> prefix{firstRows(found.items, limit), std::nullopt};
    if (found.statementRows) prefix.statementRows = static_cast<std::int64_t>(prefix.items.size());
    return std::make_shared<const store::Found<T>>(std::move(prefix));
  }
  template <class T>
  static std::shared_ptr<const std::vector<T>> prefixOf(const std::vector<T>& rows, std::int64_t limit) {
    return std::make_shared<const std::vector<T>>(firstRows(rows, limit));
  }
  template <class T>
  static std::vector<T> firstRows(const std::vector<T>& rows, std::int64_t limit) {
    const auto count = std::min(rows.size(), static_cast<std::size_t>(limit));
    return std::vector<T>(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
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

// The same rows shared, for a caller that only reads them: each run of a
// call at the same limit gets the kept read without a copy.
template <class Read>
auto readSharedRows(CallReads* reads, std::string_view site, std::int64_t limit, Read&& read) {
  using Value = typename std::invoke_result_t<Read, std::int64_t>::value_type;
  using Result =
      std::expected<std::shared_ptr<const Value>, typename std::invoke_result_t<Read, std::int64_t>::error_type>;
  if (reads != nullptr) return Result(reads->sharedRows(site, limit, std::forward<Read>(read)));
  auto result = std::invoke(std::forward<Read>(read), limit);
  if (!result) return Result(std::unexpect, std::move(result.error()));
  return Result(std::make_shared<const Value>(std::move(*result)));
}

}  // namespace nuvaro::retrieval
