/*
 * Carries out one add, resolve or forget request and can tell afterwards whether such a request
 * took effect. Resolve and forget first read the item as the request's company sees it, then
 * change it in a write transaction that checks the caller's expectation, since the item may have
 * changed in between. Refusals are ordinary results, while the error side carries failures of the
 * store. An answer that goes with a change passes through the hook before the transaction ends;
 * the later check relies on what the change left in the tables.
 */
#include "store/memory/brain_request_applier.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <set>
#include <utility>

#include "core/memory/brain_review.h"
#include "core/memory/brain_source.h"
#include "store/memory/brain_importer.h"
#include "store/memory/brain_item_writes.h"
#include "store/reader/brain_reads.h"
#include "store/schema/single_values.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using core::BrainRequestResult;
using Reason = BrainRequestResult::Reason;

BrainRequestResult applied(const platform::UUID& id, std::optional<core::BrainEffectiveStatus> status) {
  BrainRequestResult result;
  result.outcome = BrainRequestResult::Outcome::applied;
  result.brainItemID = id;
  result.status = status;
  return result;
}

// The detail of the item a resolve or forget names, as the request's
// company may see it; none when it is not visible.
std::expected<std::optional<BrainEntryDetail>, BrainWriteError> lookUpItem(const StoreReader& reader,
                                                                         const platform::UUID& id,
                                                                         const std::optional<std::string>& company,
                                                                         platform::Date now) {
  auto spellings = brainCompanySpellings(reader, company);
  if (!spellings) return std::unexpected(spellings.error());
  auto detail = brainEntryDetail(reader, id, now, *spellings);
  if (!detail) return std::unexpected(detail.error());
  return std::move(*detail);
}

}  // namespace

std::expected<BrainRequestResult, BrainWriteError> BrainRequestApplier::apply(
    const core::BrainRequest& request, const platform::UUID& requestID, platform::Date receivedAt,
    const BrainAnswerBeforeCommit& beforeCommit) const {
  const StoreReader reader(store);
  using Answer = std::expected<BrainRequestResult, BrainWriteError>;
  // Hands the answer of a change over before the transaction commits.
  auto answered = [&](BrainRequestResult result) {
    // The hook sees the answer while the transaction is still open, so a call to it does not prove
    // that the commit succeeded.
    if (beforeCommit) beforeCommit(result);
    return result;
  };
  switch (request.action) {
    case core::BrainRequest::Action::add: {
      auto line = request.addSourceLine(requestID, receivedAt);
      if (!line || !*line) return BrainRequestResult::refused(Reason::malformed);
      auto source = core::BrainSource::decodeLine(**line, now);
      if (!source) return BrainRequestResult::refused(BrainRequestResult::reasonFor(source.error()));
      return store->write([&](Connection& db) -> Answer {
        auto imported = importBrainSource(db, *source, now);
        if (!imported) return std::unexpected(imported.error());
        // An unchanged or stale import writes nothing.
        const bool wrote = imported->outcome == BrainImportOutcome::added || imported->outcome == BrainImportOutcome::updated;
        BrainRequestResult result;
        // An import can give no item: the outcome added with no ids is answered as forgotten, and
        // any other outcome with no ids as malformed.
        if (imported->itemIDs.empty()) {
          result = BrainRequestResult::refused(imported->outcome == BrainImportOutcome::added ? Reason::forgotten
                                                                                            : Reason::malformed);
        } else {
          const platform::UUID id = imported->itemIDs.front();
          auto detail = brainEntryDetail(db, id, now);
          if (!detail) return std::unexpected(detail.error());
          result = applied(id, std::nullopt);
          if (*detail) {
            result.status = (*detail)->entry.item.status;
            result.reviewReason = (*detail)->entry.reviewReason;
          }
        }
        // The hook depends on whether something was written, not on the answer: an add refused as
        // forgotten still passes through it, while an unchanged import that names an item is
        // answered as applied without it.
        return wrote ? answered(std::move(result)) : result;
      });
    }
    case core::BrainRequest::Action::resolve: {
      if (!request.resolve) return BrainRequestResult::refused(Reason::malformed);
      const core::BrainRequest::Resolve& resolve = *request.resolve;
      auto detail = lookUpItem(reader, resolve.brainItemID, resolve.company, now);
      if (!detail) return std::unexpected(detail.error());
      if (!*detail) return BrainRequestResult::refused(Reason::notFound);
      const std::optional<core::BrainReviewReason> reviewReason = (*detail)->entry.reviewReason;
      // Refuses early only a pending item whose reason is absent or not open to activation. An
      // item that is no longer pending goes on, so that the expectation below turns it into a
      // changed answer.
      if (resolve.decision == core::BrainReviewDecision::activate &&
          (*detail)->entry.item.status == core::BrainEffectiveStatus::pendingReview &&
          (!reviewReason || !core::isToolActivatable(*reviewReason))) {
        return BrainRequestResult::refused(Reason::notActivatable, reviewReason);
      }
      // A resolve applies to pending items alone, so the status is fixed here and only the update
      // time comes from the request.
      const BrainExpectation expectation{resolve.expectedUpdatedAt,
                                         core::BrainEffectiveStatus::pendingReview};
      // As a set, order and repeats in the request do not matter: A, B, A names the same targets
      // as B, A.
      const std::set<platform::UUID> replacing(resolve.replacing.begin(), resolve.replacing.end());
      auto resolved = store->write([&](Connection& db) -> Answer {
        auto done = resolveBrainItem(db, resolve.brainItemID, resolve.decision, expectation, replacing, now);
        // Passed on as an error rather than a refusal, because the transaction has to be rolled
        // back when the resolve fails; the switch below turns it into a refusal once the write has
        // ended.
        if (!done) return std::unexpected(done.error());
        auto after = brainEntryDetail(db, resolve.brainItemID, now);
        if (!after) return std::unexpected(after.error());
        std::optional<core::BrainEffectiveStatus> status;
        if (*after) status = (*after)->entry.item.status;
        return answered(applied(resolve.brainItemID, status));
      });
      if (!resolved) {
        switch (resolved.error().kind) {
          case BrainWriteErrorKind::changed:
            return BrainRequestResult::refused(Reason::changed, reviewReason);
          case BrainWriteErrorKind::notActivatable:
            return BrainRequestResult::refused(Reason::notActivatable, reviewReason);
          default:
            return std::unexpected(resolved.error());
        }
      }
      return resolved;
    }
    case core::BrainRequest::Action::forget: {
      if (!request.forget) return BrainRequestResult::refused(Reason::malformed);
      const core::BrainRequest::Forget& forget = *request.forget;
      auto detail = lookUpItem(reader, forget.brainItemID, forget.company, now);
      if (!detail) return std::unexpected(detail.error());
      if (!*detail) return BrainRequestResult::refused(Reason::notFound);
      // Counted before the change and outside its transaction, so the number describes the items
      // as they stood at this read.
      auto count = brainForgetCount(reader, {forget.brainItemID});
      if (!count) return std::unexpected(count.error());
      const BrainExpectation expectation{forget.expectedUpdatedAt,
                                         forget.expectedStatus};
      return store->write([&](Connection& db) -> Answer {
        // False means nothing was written, so the refusal can be returned as a plain result here,
        // unlike in resolve.
        auto forgotten = forgetBrainItem(db, forget.brainItemID, expectation, now);
        if (!forgotten) return std::unexpected(forgotten.error());
        // Nothing was written.
        if (!*forgotten) return BrainRequestResult::refused(Reason::changed);
        BrainRequestResult result = applied(forget.brainItemID, core::BrainEffectiveStatus::forgotten);
        // Taken from the detail read before the write, because forgetting cuts the supersede
        // links.
        result.restoredID = (*detail)->replacedItemID();
        result.alsoForgotten = *count;
        return answered(std::move(result));
      });
    }
  }
  return BrainRequestResult::refused(Reason::malformed);
}

// An add is recognised by its source row alone and ignores appliedAt; resolve and forget need the
// item row to carry exactly that update time. A resolve or forget without its payload counts as
// not applied.
std::expected<bool, BrainWriteError> BrainRequestApplier::isApplied(const core::BrainRequest& request,
                                                                    const platform::UUID& requestID,
                                                                    std::int64_t appliedAt) const {
  std::optional<platform::UUID> item;
  std::string_view statusCondition;
  switch (request.action) {
    case core::BrainRequest::Action::add: {
      // The add's source is named by the request id itself.
      std::string externalID = requestID.text();
      // Lowercases the id for the lookup, so AB becomes ab; the unsigned char parameter keeps
      // tolower defined where char is signed.
      std::transform(externalID.begin(), externalID.end(), externalID.begin(),
                     [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
      return store->read([&](Connection& db) -> std::expected<bool, BrainWriteError> {
        auto found = integerOrZero(db, "SELECT EXISTS (SELECT 1 FROM brain_sources WHERE service = ? AND external_id = ?)",
                                   core::BrainRequest::mcpService, externalID);
        if (!found) return std::unexpected(found.error());
        return *found != 0;
      });
    }
    case core::BrainRequest::Action::resolve:
      if (request.resolve) item = request.resolve->brainItemID;
      // Either decision moves the item out of pending, so one test serves both reference and
      // active.
      statusCondition = "status <> 'pending_review'";
      break;
    case core::BrainRequest::Action::forget:
      if (request.forget) item = request.forget->brainItemID;
      statusCondition = "status = 'forgotten'";
      break;
  }
  if (!item) return false;
  // Before the change the item was pending (resolve) or not forgotten
  // (forget), so its own row at that update time can only be the change's.
  return store->read([&](Connection& db) -> std::expected<bool, BrainWriteError> {
    // For a resolve with appliedAt 200, a row still pending at 100 gives false and one active at
    // 200 gives true. The condition joined into the text is one of the two literals above, while
    // id and time are bound.
    auto found = integerOrZero(db,
                               "SELECT EXISTS (SELECT 1 FROM brain_items WHERE id = ? AND updated_at = ? AND " +
                                   std::string(statusCondition) + ")",
                               item->text(), appliedAt);
    if (!found) return std::unexpected(found.error());
    return *found != 0;
  });
}

}  // namespace nuvaro::store
