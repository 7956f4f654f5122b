#include "store/memory/brain_request_applier.h"

#include <optional>
#include <set>
#include <utility>

#include "core/memory/brain_review.h"
#include "core/memory/brain_source.h"
#include "store/memory/brain_importer.h"
#include "store/memory/brain_item_writes.h"
#include "store/reader/brain_reads.h"

namespace nuvaro::store {
namespace {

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

std::expected<BrainRequestResult, BrainWriteError> BrainRequestApplier::apply(const core::BrainRequest& request,
                                                                              const platform::UUID& requestID,
                                                                              platform::Date receivedAt) const {
  const StoreReader reader(store);
  switch (request.action) {
    case core::BrainRequest::Action::add: {
      auto line = request.addSourceLine(requestID, receivedAt);
      if (!line || !*line) return BrainRequestResult::refused(Reason::malformed);
      auto source = core::BrainSource::decodeLine(**line, now);
      if (!source) return BrainRequestResult::refused(BrainRequestResult::reasonFor(source.error()));
      auto imported = importBrainSource(*store, *source, now);
      if (!imported) return std::unexpected(imported.error());
      if (imported->itemIDs.empty()) {
        return BrainRequestResult::refused(imported->outcome == BrainImportOutcome::added ? Reason::forgotten
                                                                                          : Reason::malformed);
      }
      const platform::UUID id = imported->itemIDs.front();
      auto detail = brainEntryDetail(reader, id, now);
      if (!detail) return std::unexpected(detail.error());
      BrainRequestResult result = applied(id, std::nullopt);
      if (*detail) {
        result.status = (*detail)->entry.item.status;
        result.reviewReason = (*detail)->entry.reviewReason;
      }
      return result;
    }
    case core::BrainRequest::Action::resolve: {
      if (!request.resolve) return BrainRequestResult::refused(Reason::malformed);
      const core::BrainRequest::Resolve& resolve = *request.resolve;
      auto detail = lookUpItem(reader, resolve.brainItemID, resolve.company, now);
      if (!detail) return std::unexpected(detail.error());
      if (!*detail) return BrainRequestResult::refused(Reason::notFound);
      const std::optional<core::BrainReviewReason> reviewReason = (*detail)->entry.reviewReason;
      if (resolve.decision == core::BrainReviewDecision::activate &&
          (*detail)->entry.item.status == core::BrainEffectiveStatus::pendingReview &&
          (!reviewReason || !core::isToolActivatable(*reviewReason))) {
        return BrainRequestResult::refused(Reason::notActivatable, reviewReason);
      }
      const BrainExpectation expectation{resolve.expectedUpdatedAt,
                                         core::BrainEffectiveStatus::pendingReview};
      const std::set<platform::UUID> replacing(resolve.replacing.begin(), resolve.replacing.end());
      auto resolved = resolveBrainItem(*store, resolve.brainItemID, resolve.decision, expectation, replacing, now);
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
      auto after = brainEntryDetail(reader, resolve.brainItemID, now);
      if (!after) return std::unexpected(after.error());
      std::optional<core::BrainEffectiveStatus> status;
      if (*after) status = (*after)->entry.item.status;
      return applied(resolve.brainItemID, status);
    }
    case core::BrainRequest::Action::forget: {
      if (!request.forget) return BrainRequestResult::refused(Reason::malformed);
      const core::BrainRequest::Forget& forget = *request.forget;
      auto detail = lookUpItem(reader, forget.brainItemID, forget.company, now);
      if (!detail) return std::unexpected(detail.error());
      if (!*detail) return BrainRequestResult::refused(Reason::notFound);
      auto count = brainForgetCount(reader, {forget.brainItemID});
      if (!count) return std::unexpected(count.error());
      const BrainExpectation expectation{forget.expectedUpdatedAt,
                                         forget.expectedStatus};
      auto forgotten = forgetBrainItem(*store, forget.brainItemID, expectation, now);
      if (!forgotten) return std::unexpected(forgotten.error());
      if (!*forgotten) return BrainRequestResult::refused(Reason::changed);
      BrainRequestResult result = applied(forget.brainItemID, core::BrainEffectiveStatus::forgotten);
      result.restoredID = (*detail)->replacedItemID();
      result.alsoForgotten = *count;
      return result;
    }
  }
  return BrainRequestResult::refused(Reason::malformed);
}

}  // namespace nuvaro::store
