/*
 * Answers three read requests on the memory: the items that apply to a task, a page of the item
 * list, and one item in full. Each request checks or normalizes its arguments, reads the store
 * through keyed reads so that a repeated step can reuse a result, then shapes the rows into a
 * ToolPage. Reads tied to one call's arguments go to `tools.reads`; the known names, item order
 * and item texts depend on the store alone and can be kept in `tools.storeReads` between calls. A
 * failed read returns a ToolError, whereas finding nothing gives a page with a stop reason or no
 * items.
 */
#include "retrieval/tools/brain_tools.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/memory/brain_name.h"
#include "core/memory/brain_review.h"
#include "platform/text/graphemes.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/call_reads.h"
#include "retrieval/tools/read_store.h"
#include "store/memory/brain_item_writes.h"
#include "store/reader/brain_reads.h"

namespace nuvaro::retrieval {
namespace {

// A name that normalizes to nothing counts as not given, so later code has one test for a missing
// name.
std::optional<std::string> normalizedName(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string normalized = core::BrainName::normalized(*name);
  if (normalized.empty()) return std::nullopt;
  return normalized;
}

// An item that lists no purposes serves all of them, and a request without a purpose accepts each
// item.
bool servesPurpose(const core::BrainItem& item, const std::optional<core::BrainPurpose>& purpose) {
  return !purpose || item.purposes.empty() ||
         std::find(item.purposes.begin(), item.purposes.end(), *purpose) != item.purposes.end();
}

// These keys must be the same where a read is kept and where `holds` asks for it; a differing key
// would make a kept read look absent.
constexpr std::string_view kKnownNamesSite = "brainKnownNames";
constexpr std::string_view kItemOrderSite = "brainItemOrder";
// Read beside the order, into the same kept reads, so that both go together.
constexpr std::string_view kItemTextsSite = "brainItemTexts";

// The page has no items; `candidates` carries the names the caller may choose from, and is empty
// when there are none to offer.
ToolPage<BrainRecord> stoppedPage(BrainStopReason reason, std::vector<BrainNameCandidate> candidates) {
  ToolPage<BrainRecord> page;
  page.stopReason = std::string(rawValue(reason));
  page.candidates = std::move(candidates);
  return page;
}

}  // namespace

std::expected<std::shared_ptr<const std::vector<store::BrainKnownName>>, ToolError> keptBrainKnownNames(
    CallReads* reads, const store::StoreReader& reader) {
  // Shared, not copied: the names of a large memory are many, and every
  // look-up reads them.
  using Names = std::shared_ptr<const std::vector<store::BrainKnownName>>;
  // The return type is spelled out because the two return statements have different types, an
  // unexpected error and a shared pointer.
  return readStoreOnce(reads, kKnownNamesSite, [&]() -> std::expected<Names, platform::SqlError> {
    auto names = store::brainKnownNames(reader);
    if (!names) return std::unexpected(names.error());
    return std::make_shared<const std::vector<store::BrainKnownName>>(std::move(*names));
  });
}

std::expected<std::shared_ptr<const store::BrainItemOrder>, ToolError> keptBrainItemOrder(
    CallReads& reads, const store::StoreReader& reader) {
  return readStoreOnce(&reads, kItemOrderSite, [&] { return store::brainItemOrder(reader); });
}

bool holdsBrainKnownNames(const CallReads& reads) { return reads.holds(kKnownNamesSite); }
bool holdsBrainItemOrder(const CallReads& reads) { return reads.holds(kItemOrderSite); }

std::expected<std::vector<std::string>, ToolError> confidentialCompanies(const RetrievalTools& tools,
                                                                         const std::optional<std::string>& company) {
  // Without a usable company the answer is an empty list, given without a store read.
  if (!company || core::BrainName::companyKey(*company).empty()) return std::vector<std::string>();
  // The key does not include the company, so `tools.reads` must serve a single set of arguments.
  // The same holds for the other fixed keys used with it.
  return readStoreOnce(tools.reads.get(), "brainCompanySpellings",
                       [&] { return store::brainCompanySpellings(tools.reader, company); });
}

std::expected<ToolPage<BrainRecord>, ToolError> lookUpBrain(const RetrievalTools& tools,
                                                            const BrainLookupArguments& arguments) {
  // Checked before any read. A task of exactly 2000 characters passes and one of 2001 fails;
  // characters are counted as graphemes, not bytes.
  if (arguments.task.empty() || platform::graphemeCountExceeds(arguments.task, kBrainTaskCharacterLimit)) {
    return std::unexpected(toolError(ToolError::Kind::arguments));
  }
  const std::optional<std::string> company = normalizedName(arguments.company);
  const std::optional<std::string> project = normalizedName(arguments.project);
  // A counterpart alone may go on without a company, but a project or the history may not. The
  // test uses the normalized names, so a company that normalizes to nothing stops here as well.
  if (!company && (project || arguments.includeSuperseded)) return stoppedPage(BrainStopReason::scopeRequired, {});

  // The names depend on the store alone: kept from earlier calls when the
  // caller keeps such reads.
  auto known = keptBrainKnownNames(tools.storeReads ? tools.storeReads.get() : tools.reads.get(), tools.reader);
  if (!known) return std::unexpected(known.error());
  const BrainSubjectResolution subject =
      BrainRanker::resolveSubject(company, project, arguments.counterpart, arguments.counterpartCompany,
                                  arguments.includeSuperseded, **known);
  // An unresolved subject is an ordinary answer, not an error: the page carries the reason and the
  // names offered.
  if (!subject.resolved) return stoppedPage(subject.stopReason, subject.candidates);

  auto candidates = readStoreOnce(tools.reads.get(), "brainCandidates",
                                  [&] { return store::brainCandidates(tools.reader, *subject.resolved, tools.now); });
  if (!candidates) return std::unexpected(candidates.error());
  std::vector<core::BrainItem> kept;
  // Filtering comes before ranking so that items for another purpose do not use up the few places
  // the limit allows.
  for (core::BrainItem& item : *candidates) {
    if (servesPurpose(item, arguments.purpose)) kept.push_back(std::move(item));
  }
  const std::vector<BrainRanker::Ranked> policies = BrainRanker::rank(
      kept, arguments.task, arguments.includeSuperseded ? kBrainHistoryLimit : kBrainPolicyLimit);

  // Unset means references were not asked for; an empty list means they were asked for and none
  // were found.
  std::optional<std::vector<BrainRecord>> references;
  if (arguments.includeReferences) {
    auto entries = readStoreOnce(tools.reads.get(), "brainCandidateEntries", [&] {
      return store::brainCandidateEntries(tools.reader, *subject.resolved, tools.now);
    });
    if (!entries) return std::unexpected(entries.error());
    // Ranking works on bare items, so who said each one is set aside here by id and joined again
    // afterwards. The `at` below relies on ranking returning only items it was given.
    std::map<platform::UUID, store::BrainSaidBy> saidBy;
    std::vector<core::BrainItem> items;
    for (const store::BrainEntry& entry : *entries) {
      if (!servesPurpose(entry.item, arguments.purpose)) continue;
      saidBy.emplace(entry.item.id, entry.saidBy);
      items.push_back(entry.item);
    }
    references.emplace();
    for (const BrainRanker::Ranked& ranked : BrainRanker::rank(items, arguments.task, kBrainReferenceLimit)) {
      references->push_back(brainRecord(ranked, saidBy.at(ranked.item.id)));
    }
  }

  ToolPage<BrainRecord> page;
  for (const BrainRanker::Ranked& ranked : policies) page.items.push_back(brainRecord(ranked, std::nullopt));
  // A smaller step of the caller's size ladder drops records rather than
  // failing: the references first, then the lowest-ranked items.
  const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(tools.itemLimit, 1));
  // With a limit of 4, 3 items and 3 references, the room is 1 and one reference stays. With a
  // limit of 2 the room is 0, so all references go and the items are then cut to 2.
  if (references) {
    const std::size_t room = limit > page.items.size() ? limit - page.items.size() : 0;
    if (references->size() > room) references->resize(room);
  }
  if (page.items.size() > limit) page.items.resize(limit);

  // Next to items, the references are passed on even when empty. Without items, an empty list
  // gives way to the no-match reason. Because the limit is at least 1, the cuts above cannot empty
  // a page that had records, so no match means nothing was found.
  if (!page.items.empty()) {
    page.references = std::move(references);
  } else if (references && !references->empty()) {
    page.references = std::move(references);
  } else {
    page.stopReason = std::string(rawValue(BrainStopReason::noMatch));
  }
  return page;
}

std::expected<ToolPage<BrainItemRecord>, ToolError> listBrainItems(const RetrievalTools& tools,
                                                                   const BrainItemListArguments& arguments) {
  auto companies = confidentialCompanies(tools, arguments.company);
  if (!companies) return std::unexpected(companies.error());
  std::optional<std::string> term = arguments.term;
  // An empty term is treated as no term, which also keeps it off the text search below.
  if (term && term->empty()) term.reset();
  // The tag ties the cursor to this tool: one made by another listing is refused rather than read
  // as a position here.
  auto after = decodeCursor(arguments.cursor, kListBrainItemsCursorTag);
  if (!after) return std::unexpected(after.error());

  // The page follows the ladder's item limit, so a long list shrinks to a
  // reply that fits and stays reachable page by page through the cursor.
  store::BrainItemMatch match;
  match.filter = arguments.filter;
  match.term = std::move(term);
  match.after = *after;
  // A limit of 0 becomes 1, 20 stays 20 and 200 becomes 50. The lower bound also guarantees that
  // the budget step below can keep a first row.
  match.limit = std::clamp<std::int64_t>(tools.itemLimit, 1, kBrainItemPageSize);
  match.confidentialFor = std::move(*companies);
  // A page of one limit is read once per call; a smaller limit reads its own.
  // With reads kept between calls, the items' order is read once for every
  // page until the next commit.
  // A term the first items of the order do not fill a page with is looked
  // for in the items' texts, kept beside the order, so that a rare term
  // looks only at the items that may hold it.
  std::shared_ptr<const store::BrainItemOrder> order;
  // `order` stays null when the caller keeps no reads between calls, and readPage takes that as
  // the sign to page straight from the store.
  if (tools.storeReads) {
    auto kept = keptBrainItemOrder(*tools.storeReads, tools.reader);
    if (!kept) return std::unexpected(kept.error());
    order = *kept;
  }
  // Picks the cheapest route that can answer: no kept order, order without a term, the nearby
  // items, then the kept texts. The pages use the plain readStore because the readOnce around this
  // lambda already keeps the result.
  auto readPage = [&]() -> std::expected<store::BrainItemPage, ToolError> {
    if (!order) return readStore([&] { return store::brainItemPage(tools.reader, match, tools.now); });
    if (!match.term) return readStore([&] { return store::brainItemPage(tools.reader, match, tools.now, *order); });
    // Until the texts are kept, a term whose page the first items fill
    // is answered without them.
    if (!tools.storeReads->holds(kItemTextsSite)) {
      auto nearby = readStore([&] { return store::brainItemPageNearby(tools.reader, match, tools.now, *order); });
      if (!nearby) return std::unexpected(nearby.error());
      // An empty result means the nearby items could not settle the page, so the search goes on to
      // the texts.
      if (*nearby) return std::move(**nearby);
    }
    // Once this read is kept, later terms skip the nearby attempt and come straight here.
    auto texts = readStoreOnce(tools.storeReads.get(), kItemTextsSite,
                               [&] { return store::brainItemTexts(tools.reader, *order); });
    if (!texts) return std::unexpected(texts.error());
    return readStore([&] { return store::brainItemPage(tools.reader, match, tools.now, *order, texts->get()); });
  };
  auto page = readOnce(tools.reads.get(), "brainItemPage " + std::to_string(match.limit), readPage);
  if (!page) return std::unexpected(page.error());

  // Within the page, the character budget keeps as many records as fit,
  // as every other list does, so that the first step of the size ladder
  // usually fits and the page is read once.
  std::vector<BrainItemRecord> records;
  for (const store::BrainEntry& entry : page->entries) records.push_back(brainItemRecord(entry));
  // A row costs the characters of its JSON text, and one that cannot be written costs 0. With a
  // budget of 1000 and costs of 600, 500 and 100, only the first row is kept: 500 exceeds the 400
  // left, and the third is not tried.
  const std::size_t kept = keptRowCount(records, match.limit, tools.characterBudget, [](const BrainItemRecord& record) {
    auto object = toJson(record, RecordDateForm::secondsSince2001());
    return object ? platform::graphemeCount(object->dump()) : std::size_t{0};
  });
  ToolPage<BrainItemRecord> result;
  result.items.assign(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(kept));
  // When the budget cut the page, the cursor must name the last record kept, not the end of the
  // rows read, or the dropped rows would be skipped. If 50 were read and 30 fit, the next page
  // starts after the 30th. `back` has a record because the first row is kept whatever its cost.
  if (kept < records.size()) {
    const BrainItemRecord& last = result.items.back();
    result.nextCursor = encodeCursor(kListBrainItemsCursorTag, last.updatedAt, last.brainItemID.text());
  } else if (page->next) {
    result.nextCursor = encodeCursor(kListBrainItemsCursorTag, page->next->time, page->next->tiebreak);
  }
  return result;
}

std::expected<ToolPage<BrainItemDetailRecord>, ToolError> getBrainItem(const RetrievalTools& tools,
                                                                       const platform::UUID& id,
                                                                       const std::optional<std::string>& company) {
  auto companies = confidentialCompanies(tools, company);
  if (!companies) return std::unexpected(companies.error());
  // Set even without a company, when it holds an empty list, so the store is told that no
  // company's confidential items may be shown.
  const std::optional<std::vector<std::string>> visible = *companies;
  auto detail = readStoreOnce(tools.reads.get(), "brainEntryDetail",
                              [&] { return store::brainEntryDetail(tools.reader, id, tools.now, visible); });
  if (!detail) return std::unexpected(detail.error());
  // An item that does not exist and one the call may not see get the same answer, so the reply
  // does not reveal which it was.
  if (!*detail) {
    ToolPage<BrainItemDetailRecord> page;
    page.stopReason = "not_found";
    return page;
  }
  const store::BrainEntryDetail& found = **detail;
  const core::BrainItem& item = found.entry.item;
  // Starts from the store's own count and grows with each replacement target the call cannot see;
  // any value above 0 rules out activation below.
  std::int64_t withheld = found.withheld;

  std::vector<BrainTargetRecord> targets;
  // Targets are read only for an item waiting for review; for other items the list stays empty.
  if (item.status == core::BrainEffectiveStatus::pendingReview) {
    auto read = readStoreOnce(tools.reads.get(), "brainReplacementTargets",
                              [&] { return store::brainReplacementTargets(tools.reader, id, tools.now); });
    if (!read) return std::unexpected(read.error());
    for (const store::BrainReplacementTarget& target : *read) {
      // Read only to learn whether the call may see the target, under the same `visible` list as
      // the item itself. The key carries the target's id because one call may check several.
      auto targetDetail = readStoreOnce(tools.reads.get(), "brainTargetDetail " + target.id.text(), [&] {
        return store::brainEntryDetail(tools.reader, target.id, tools.now, visible);
      });
      if (!targetDetail) return std::unexpected(targetDetail.error());
      // A hidden target is counted but not listed, so its statement does not reach the reply.
      if (!*targetDetail) {
        ++withheld;
        continue;
      }
      targets.push_back({target.id, target.statement});
    }
  }
  auto alsoForgotten =
      readStoreOnce(tools.reads.get(), "brainForgetCount", [&] { return store::brainForgetCount(tools.reader, {id}); });
  if (!alsoForgotten) return std::unexpected(alsoForgotten.error());

  BrainItemDetailRecord record;
  record.item = brainItemRecord(found.entry);
  record.reason = item.reason;
  record.premise = item.premise;
  for (core::BrainPurpose purpose : item.purposes) record.purposes.emplace_back(rawValue(purpose));
  record.validUntil = item.validUntil;
  for (const core::BrainSourceRef& source : found.sources) {
    record.sources.push_back({source.service, source.externalID, source.version, source.occurredAt});
  }
  record.replaced = found.replaced;
  record.replacedBy = found.replacedBy;
  record.replacementTargets = std::move(targets);
  // All four conditions must hold, and the reason is tested for presence before it is read. A
  // pending item with an activatable reason but one hidden target has `withheld` at 1 and is not
  // activatable.
  record.isActivatable = item.status == core::BrainEffectiveStatus::pendingReview && found.entry.reviewReason &&
                         core::isToolActivatable(*found.entry.reviewReason) && withheld == 0;
  // Only an active item that replaced something has anything to restore, and the first entry of
  // `replaced` is the one named.
  if (item.status == core::BrainEffectiveStatus::active && !found.replaced.empty()) {
    record.forgetEffects.restores = found.replaced.front();
  }
  record.forgetEffects.alsoForgotten = *alsoForgotten;
  ToolPage<BrainItemDetailRecord> page;
  page.items.push_back(std::move(record));
  return page;
}

}  // namespace nuvaro::retrieval
