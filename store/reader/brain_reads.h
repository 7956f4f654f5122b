// The reader's memory views: the names the memory knows, the candidate and
// reference items for a task's subject, pages and counts of items by shown
// status, one item's detail, the forget count and a company's spellings.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_item.h"
#include "core/memory/brain_source.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/reader/brain_rows.h"
#include "store/reader/found.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// A company, project or person name the memory knows; `company` is the
// company of a project or a person.
struct BrainKnownName {
  core::BrainAppliesTo kind = core::BrainAppliesTo::company;
  std::string name;
  std::optional<std::string> company;
  bool operator==(const BrainKnownName&) const = default;
};

// The subject of a task, spelled as the memory knows it.
struct BrainCandidateMatch {
  std::vector<std::string> companies;
  std::vector<std::string> projects;
  std::vector<core::BrainPerson> people;
  bool includeSuperseded = false;
  bool operator==(const BrainCandidateMatch&) const = default;
};

// What one page of memory items lists.
struct BrainItemMatch {
  // The groups of shown statuses, in the order offered to callers.
  enum class Filter { all, active, pending, reference, gone };

  Filter filter = Filter::all;
  std::optional<std::string> term;                        // in statement, reason or topic
  std::optional<std::vector<platform::UUID>> ids;         // only these (none listed for an empty list)
  std::optional<Position> after;                          // the last item of the previous page
  std::int64_t limit = 0;                                 // page size
  std::optional<std::vector<std::string>> confidentialFor;  // companies whose confidential items show
  bool operator==(const BrainItemMatch&) const = default;

  // This match without its term and position.
  BrainItemMatch withoutTermAndPosition() const;
};

inline constexpr platform::RawValueTable<BrainItemMatch::Filter, 5> kBrainItemMatchFilterRawValues{{
    {BrainItemMatch::Filter::all, "all"},
    {BrainItemMatch::Filter::active, "active"},
    {BrainItemMatch::Filter::pending, "pending"},
    {BrainItemMatch::Filter::reference, "reference"},
    {BrainItemMatch::Filter::gone, "gone"},
}};

// One page of entries, newest update first; `next` is where the following
// page starts, none on the last page.
struct BrainItemPage {
  std::vector<BrainEntry> entries;
  std::optional<Position> next;
  bool operator==(const BrainItemPage&) const = default;
};

// One item with every source, the item it replaced and the items replacing
// it. `withheld` counts the replaced or replacing items left out because the
// call may not see them (confidential to a company it does not name).
struct BrainEntryDetail {
  BrainEntry entry;
  std::vector<core::BrainSourceRef> sources;
  std::vector<std::string> replaced;
  std::vector<platform::UUID> replacedIDs;
  std::vector<std::string> replacedBy;
  std::int64_t withheld = 0;
  bool operator==(const BrainEntryDetail&) const = default;

  // The item that comes back into force when this one is forgotten: the
  // first replaced id of an active item; none otherwise.
  std::optional<platform::UUID> replacedItemID() const;
};

// The distinct names of items stored active, example or reference, in
// first-seen order. Fails with the database's error.
std::expected<std::vector<BrainKnownName>, platform::SqlError> brainKnownNames(platform::Connection& db);
std::expected<std::vector<BrainKnownName>, platform::SqlError> brainKnownNames(const StoreReader& reader);

// The items stored active or superseded that may apply to `match`, in row
// order, keeping those shown active (or, with includeSuperseded, also
// superseded or expired). One read; fails with the database's error.
std::expected<std::vector<core::BrainItem>, platform::SqlError> brainCandidates(const StoreReader& reader,
                                                                               const BrainCandidateMatch& match,
                                                                               platform::Date now);

// The reference items that may apply to `match`, as entries, in row order.
std::expected<std::vector<BrainEntry>, platform::SqlError> brainCandidateEntries(const StoreReader& reader,
                                                                                const BrainCandidateMatch& match,
                                                                                platform::Date now);

// One page of the items `match` lists at `now`. One read; fails with the
// database's error (`misuse` for a time that is no millisecond count).
std::expected<BrainItemPage, platform::SqlError> brainItemPage(const StoreReader& reader, const BrainItemMatch& match,
                                                               platform::Date now);

// An item as pages order them: newest update first, then by id.
struct BrainItemKey {
  std::int64_t rowID = 0;
  std::int64_t updatedAt = 0;
  std::string id;
  bool operator==(const BrainItemKey&) const = default;
};

// Every item not forgotten, in page order: kept by a caller from one page
// to the next while the store is unchanged, since no index gives the order.
struct BrainItemOrder {
  std::vector<BrainItemKey> items;
};

// The order of every item not forgotten. One read; fails with the
// database's error.
std::expected<std::shared_ptr<const BrainItemOrder>, platform::SqlError> brainItemOrder(const StoreReader& reader);

// The texts a page's term is looked for in (statement, reason and topic),
// of every item of a BrainItemOrder, in its order, with ASCII capitals
// folded: read once beside the order and valid while it is, so that a page
// with a rare term looks at its few possible items rather than at every
// item's row. A text that is not well-formed UTF-8 marks its item as one
// to look at whatever the term.
class BrainItemTexts {
 public:
  // Per item of the order, whether it may hold the term `foldedTerm`
  // (trimmed, not empty, folded) as the page's condition finds it: every
  // item that does is one. One search through all the texts.
  std::vector<bool> mayHold(std::string_view foldedTerm) const;
  // `term` with ASCII capitals folded, as mayHold takes it.
  static std::string folded(std::string_view term);
  std::size_t size() const { return places_.size(); }

 private:
  friend std::expected<std::shared_ptr<const BrainItemTexts>, platform::SqlError> brainItemTexts(
      const StoreReader& reader, const BrainItemOrder& order);
  struct Place {
    std::uint32_t start = 0;  // in texts_
    std::uint32_t end = 0;
    bool unsure = true;       // a text that is not well-formed, or no row read
  };
  std::string texts_;          // the items' texts one after another, in the order read
  std::vector<Place> places_;  // per item of the order
  // Where each item's texts start in texts_, ascending, with its place in
  // the order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> starts_;
};

// The texts of the items of `order`, read on the same store. One read;
// fails with the database's error.
std::expected<std::shared_ptr<const BrainItemTexts>, platform::SqlError> brainItemTexts(const StoreReader& reader,
                                                                                     const BrainItemOrder& order);

// brainItemPage with the items' order read before on the same store: the
// items are looked at in that order, a batch at a time, until the page is
// full, so a page of common items reads only its own part of the order; a
// page still short after a few thousand items is read as brainItemPage
// reads it. The same page as brainItemPage.
// With the order's texts, a page with a term looks only at the items that
// may hold it, however far apart.
std::expected<BrainItemPage, platform::SqlError> brainItemPage(const StoreReader& reader, const BrainItemMatch& match,
                                                               platform::Date now, const BrainItemOrder& order,
                                                               const BrainItemTexts* texts = nullptr);

// brainItemPage walking only the first few hundred items of the kept order:
// the page when they fill it or the order ends there, none otherwise (a
// rarer term, for the texts to find).
std::expected<std::optional<BrainItemPage>, platform::SqlError> brainItemPageNearby(const StoreReader& reader,
                                                                                   const BrainItemMatch& match,
                                                                                   platform::Date now,
                                                                                   const BrainItemOrder& order);

// The number of items of each filter for `match`'s term, ids and
// confidentiality (its filter, position and limit play no part).
std::expected<std::map<BrainItemMatch::Filter, std::int64_t>, platform::SqlError> brainItemCounts(
    const StoreReader& reader, const BrainItemMatch& match, platform::Date now);

// The detail of item `id`; none when it is missing, forgotten, unreadable,
// or confidential and its company is not in `confidentialFor` (when given).
std::expected<std::optional<BrainEntryDetail>, platform::SqlError> brainEntryDetail(
    platform::Connection& db, const platform::UUID& id, platform::Date now,
    const std::optional<std::vector<std::string>>& confidentialFor = std::nullopt);
std::expected<std::optional<BrainEntryDetail>, platform::SqlError> brainEntryDetail(
    const StoreReader& reader, const platform::UUID& id, platform::Date now,
    const std::optional<std::vector<std::string>>& confidentialFor = std::nullopt);

// How many other items, not forgotten, share a fingerprint with one of `ids`.
std::expected<std::int64_t, platform::SqlError> brainForgetCount(const StoreReader& reader,
                                                                 const std::vector<platform::UUID>& ids);

// The known company names whose company key equals that of `company`; empty
// without a company or for an empty key (nothing is read then).
std::expected<std::vector<std::string>, platform::SqlError> brainCompanySpellings(
    const StoreReader& reader, const std::optional<std::string>& company);

}  // namespace nuvaro::store
