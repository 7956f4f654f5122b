/*
 * Changes single memory items and finds what a change would replace. Forgetting and resolving
 * first read the stored row and compare it with what the caller last saw, so that a decision made
 * on an outdated view changes nothing. Both do their checks and writes on one connection, inside
 * the caller's or the store's write transaction. A new entry takes the same path as any other
 * source, through a source line and the importer, and is activated in a separate step if the
 * caller wants that. Replacement targets are computed by one shared function, both for showing
 * them and for checking them again on activation.
 */
#include "store/memory/brain_item_writes.h"

#include <mutex>
#include <utility>

#include "core/memory/brain_name.h"
#include "core/memory/brain_policy.h"
#include "core/memory/brain_scope.h"
#include "platform/files/folder_handle.h"
#include "platform/log/logger.h"
#include "store/memory/brain_importer.h"
#include "store/memory/brain_rows.h"
#include "store/reader/brain_reads.h"
#include "store/reader/brain_rows.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// The stored parts of an item row that forgetting and resolving work on.
struct ItemRowFacts {
  core::BrainScope scope;
  std::string topic;
  std::string fingerprint;
  // Milliseconds since 1970; compared with the caller's expectation to notice a change made in
  // between.
  std::int64_t updatedAt = 0;
  // Kept as stored text, so that an unknown reason does not make the whole row unreadable.
  std::optional<std::string> reviewReason;
  // When this is empty, resolving reports a change and forgetting with an expectation does
  // nothing.
  std::optional<core::BrainItem> item;  // the row read as an item at now
};

// The row of `idText` with its scope (none for an unknown applies-to text);
// none when there is no row.
std::expected<std::optional<ItemRowFacts>, SqlError> readFacts(Connection& db, const std::string& idText,
                                                               platform::Date now, bool* unknownScope) {
  // All columns are selected because the row is also handed to brainItemFromRow further down.
  auto statement = db.prepare("SELECT * FROM brain_items WHERE id = ?", idText);
  if (!statement) return std::unexpected(statement.error());
  auto ready = statement->step();
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::optional<ItemRowFacts>();
  auto appliesToText = statement->text("applies_to");
  if (!appliesToText) return std::unexpected(appliesToText.error());
  // An applies-to text that is not known is no error: the scope keeps its default value and
  // `unknownScope` is set. A caller that uses the scope has to look at the flag first. The flag is
  // written only when a row exists, so callers start it as false.
  auto appliesTo = core::brainAppliesToFromRawValue(*appliesToText);
  *unknownScope = !appliesTo;
  ItemRowFacts facts;
  if (appliesTo) facts.scope.appliesTo = *appliesTo;
  auto company = statement->optionalText("company");
  if (!company) return std::unexpected(company.error());
  auto project = statement->optionalText("project");
  if (!project) return std::unexpected(project.error());
  auto counterpartName = statement->optionalText("counterpart_name");
  if (!counterpartName) return std::unexpected(counterpartName.error());
  auto counterpartCompany = statement->optionalText("counterpart_company");
  if (!counterpartCompany) return std::unexpected(counterpartCompany.error());
  facts.scope.company = std::move(*company);
  facts.scope.project = std::move(*project);
  // A counterpart exists only with a name; a company stored without one is dropped.
  if (*counterpartName) facts.scope.counterpart = core::BrainPerson{std::move(**counterpartName), *counterpartCompany};
  auto topic = statement->text("topic");
  if (!topic) return std::unexpected(topic.error());
  auto fingerprint = statement->text("fingerprint");
  if (!fingerprint) return std::unexpected(fingerprint.error());
  auto updatedAt = statement->int64("updated_at");
  if (!updatedAt) return std::unexpected(updatedAt.error());
  auto reviewReason = statement->optionalText("review_reason");
  if (!reviewReason) return std::unexpected(reviewReason.error());
  facts.topic = std::move(*topic);
  facts.fingerprint = std::move(*fingerprint);
  facts.updatedAt = *updatedAt;
  facts.reviewReason = std::move(*reviewReason);
  // Reads from the row the statement still stands on, so the statement must not be stepped before
  // this.
  auto item = brainItemFromRow(*statement, now, db);
  if (!item) return std::unexpected(item.error());
  facts.item = std::move(*item);
  return std::optional<ItemRowFacts>(std::move(facts));
}

// Gives the inside of an IN list: 3 becomes "?,?,?". A count of 0 gives an empty text, which does
// not arise here because the list always holds at least the item's own id.
std::string placeholders(std::size_t count) {
  std::string text;
  for (std::size_t index = 0; index < count; ++index) text += index == 0 ? "?" : ",?";
  return text;
}

// Binds the texts to consecutive parameters from `first` on, where 1 is the statement's first
// parameter. With `first` 2 and three texts, parameters 2, 3 and 4 are filled.
std::expected<void, SqlError> bindTexts(Statement& statement, const std::vector<std::string>& texts, int first) {
  for (std::size_t index = 0; index < texts.size(); ++index) {
    if (auto bound = statement.bind(first + static_cast<int>(index), texts[index]); !bound) return bound;
  }
  return {};
}

// Forgets the item together with every other item of the same fingerprint, leaves tombstones
// against their return, and empties the texts. The result is false, with nothing written, when the
// row is missing, its scope is unknown or the expectation no longer holds. Without an expectation
// the item is forgotten in whatever state it is.
std::expected<bool, BrainWriteError> forgetIn(Connection& db, const platform::UUID& id,
                                              const std::optional<BrainExpectation>& expectation, platform::Date now,
                                              std::int64_t nowMilliseconds) {
  const std::string idText = id.text();
  bool unknownScope = false;
  auto facts = readFacts(db, idText, now, &unknownScope);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts || unknownScope) return false;
  if (expectation) {
    // The status compared is the one in effect at `now`, which is why the time is checked against
    // the raw column but the status against the item.
    if ((*facts)->updatedAt != expectation->updatedAt) return false;
    if (!(*facts)->item || (*facts)->item->status != expectation->status) return false;
  }

  // Other items can carry the same statement in the same scope. Forgetting only one would leave
  // the text in force through the others.
  auto sameStatement =
      db.prepare("SELECT id FROM brain_items WHERE fingerprint = ? AND status <> 'forgotten'", (*facts)->fingerprint);
  if (!sameStatement) return std::unexpected(sameStatement.error());
  auto ids = sameStatement->fetchAll([](Statement& row) { return row.text(0); });
  if (!ids) return std::unexpected(ids.error());
  // The query leaves out forgotten rows, so an item that is already forgotten would be missing
  // from its own list. Where the id is there twice, the IN list gives the same rows.
  ids->push_back(idText);
  const std::string list = placeholders(ids->size());

  // Collects the sources of all the listed items, not just of the requested one, so that each of
  // these documents gets its own tombstone.
  auto sourcesStatement = db.prepare(
      "SELECT DISTINCT s.service, s.external_id FROM brain_item_sources l JOIN brain_sources s ON s.id = l.source_id\n"
      "WHERE l.item_id IN (" + list + ")");
  if (!sourcesStatement) return std::unexpected(sourcesStatement.error());
  if (auto bound = bindTexts(*sourcesStatement, *ids, 1); !bound) return std::unexpected(bound.error());
  auto sources = sourcesStatement->fetchAll([](Statement& row) -> std::expected<std::pair<std::string, std::string>, SqlError> {
    auto service = row.text(0);
    if (!service) return std::unexpected(service.error());
    auto externalID = row.text(1);
    if (!externalID) return std::unexpected(externalID.error());
    return std::pair(std::move(*service), std::move(*externalID));
  });
  if (!sources) return std::unexpected(sources.error());

  // An existing tombstone is left as it is, so forgetting the same statement again does not fail.
  constexpr std::string_view insertTombstone =
      "INSERT OR IGNORE INTO brain_tombstones (kind, key, created_at) VALUES (?, ?, ?)";
  // This key covers the same statement from any source, including one that has not been imported
  // yet.
  if (auto written = db.run(insertTombstone, "fingerprint", (*facts)->fingerprint, nowMilliseconds); !written) {
    return std::unexpected(written.error());
  }
  // This key covers the document and topic whatever the wording. If version 2 of a document
  // rewords the forgotten claim, its fingerprint differs, but the source key is the same and the
  // importer still finds a tombstone.
  for (const auto& [service, externalID] : *sources) {
    const std::string key = core::BrainPolicy::sourceKey(service, externalID, (*facts)->topic, (*facts)->scope);
    if (auto written = db.run(insertTombstone, "source", key, nowMilliseconds); !written) {
      return std::unexpected(written.error());
    }
  }
  // The rows stay, with their fingerprints and links; only the texts go. The links are needed by
  // the summary step below.
  auto update = db.prepare(
      "UPDATE brain_items SET status = 'forgotten', statement = '', reason = '', premise = '', supersedes = NULL, "
      "updated_at = ? WHERE id IN (" + list + ")");
  if (!update) return std::unexpected(update.error());
  if (auto bound = update->bind(1, nowMilliseconds); !bound) return std::unexpected(bound.error());
  // Starts at 2 because parameter 1 is the time.
  if (auto bound = bindTexts(*update, *ids, 2); !bound) return std::unexpected(bound.error());
  // Has to run before the summaries are emptied: that statement looks for linked items that are
  // not forgotten, and before this update the items themselves would still count as such.
  if (auto ran = update->run(); !ran) return std::unexpected(ran.error());

  // A source's summary may repeat the forgotten statement (an added item's
  // source is its statement): once no item in force cites the source, its
  // summary goes too, so the text leaves the store.
  auto blank = db.prepare(
      "UPDATE brain_sources SET summary = '' WHERE summary <> '' AND id IN (SELECT source_id FROM brain_item_sources "
      "WHERE item_id IN (" + list + "))\n"
      "AND NOT EXISTS (SELECT 1 FROM brain_item_sources l JOIN brain_items i ON i.id = l.item_id\n"
      "                WHERE l.source_id = brain_sources.id AND i.status <> 'forgotten')");
  if (!blank) return std::unexpected(blank.error());
  if (auto bound = bindTexts(*blank, *ids, 1); !bound) return std::unexpected(bound.error());
  if (auto ran = blank->run(); !ran) return std::unexpected(ran.error());
  return true;
}

// Keeps the order of `ids`, which resolveIn relies on when it picks the first target. An id
// without a row is left out.
std::expected<std::vector<BrainReplacementTarget>, SqlError> targetsOf(Connection& db,
                                                                       const std::vector<platform::UUID>& ids) {
  std::vector<BrainReplacementTarget> targets;
  for (const platform::UUID& id : ids) {
    auto statement = db.prepare("SELECT statement FROM brain_items WHERE id = ?", id.text());
    if (!statement) return std::unexpected(statement.error());
    auto text = statement->fetchOne([](Statement& row) { return row.text(0); });
    if (!text) return std::unexpected(text.error());
    if (*text) targets.push_back({id, std::move(**text)});
  }
  return targets;
}

// Applies the user's decision to an item waiting for review. The row must still be pending and
// carry the time the caller saw, and for an activation the items to be replaced must be the ones
// the caller named. Otherwise it fails with `changed` before any write.
std::expected<void, BrainWriteError> resolveIn(Connection& db, const platform::UUID& id,
                                               core::BrainReviewDecision decision, const BrainExpectation& expecting,
                                               const std::set<platform::UUID>& replacing, platform::Date now,
                                               std::int64_t nowMilliseconds) {
  const std::string idText = id.text();
  bool unknownScope = false;
  auto facts = readFacts(db, idText, now, &unknownScope);
  if (!facts) return std::unexpected(facts.error());
  const BrainWriteError changed(BrainWriteErrorKind::changed);
  if (!*facts || !(*facts)->item) return std::unexpected(changed);
  if ((*facts)->item->status != core::BrainEffectiveStatus::pendingReview) return std::unexpected(changed);
  // A caller that saw the item in another status did not decide on a pending review, even if the
  // item is pending now.
  if (expecting.status != core::BrainEffectiveStatus::pendingReview) return std::unexpected(changed);
  if ((*facts)->updatedAt != expecting.updatedAt) return std::unexpected(changed);

  // Keeping an item as reference replaces nothing, so `replacing` is not looked at here. Every
  // other decision is handled as an activation.
  if (decision == core::BrainReviewDecision::keepAsReference) {
    if (auto updated = db.run(
            "UPDATE brain_items SET status = 'reference', review_reason = NULL, updated_at = ? WHERE id = ?",
            nowMilliseconds, idText);
        !updated) {
      return std::unexpected(updated.error());
    }
  } else {
    // A missing or unknown review reason counts as not activatable, so a text this code does not
    // know cannot put an item in force.
    std::optional<core::BrainReviewReason> reason;
    if ((*facts)->reviewReason) reason = core::brainReviewReasonFromRawValue(*(*facts)->reviewReason);
    if (!reason || !core::isUserActivatable(*reason)) {
      return std::unexpected(BrainWriteError(BrainWriteErrorKind::notActivatable));
    }
    // Computed again inside the write transaction and compared as sets, so order does not matter.
    // If the caller agreed to replace A and B has come to conflict since, {A, B} differs from {A}
    // and the activation fails instead of replacing B unasked.
    auto targets = findReplacementTargets(db, id, now);
    if (!targets) return std::unexpected(targets.error());
    std::set<platform::UUID> targetIDs;
    for (const BrainReplacementTarget& target : *targets) targetIDs.insert(target.id);
    if (targetIDs != replacing) return std::unexpected(changed);

    // An item can point to only one predecessor. With targets A, B and C, the item's supersedes
    // names A, while B and C are retired by the loop below. With no targets it stays NULL.
    std::optional<std::string> first;
    if (!targets->empty()) first = targets->front().id.text();
    if (auto updated = db.run(
            "UPDATE brain_items SET status = 'active', review_reason = NULL, supersedes = ?, updated_at = ? WHERE id = ?",
            first, nowMilliseconds, idText);
        !updated) {
      return std::unexpected(updated.error());
    }
    // Starts at 1 because the first target is already covered by the supersedes pointer.
    for (std::size_t index = 1; index < targets->size(); ++index) {
      // Follows the supersedes pointers down from the target: if B replaced D and D replaced E,
      // the chain is B, D, E. All its active rows are retired together, because clearing B's
      // pointer alone would leave D active with nothing that replaces it. UNION drops ids already
      // found, so the walk ends even if the pointers form a circle.
      if (auto retired = db.run(
              "WITH RECURSIVE chain(id) AS (SELECT ? UNION SELECT b.supersedes FROM brain_items b JOIN chain ON b.id = "
              "chain.id\n                             WHERE b.supersedes IS NOT NULL)\n"
              "UPDATE brain_items SET status = 'superseded', supersedes = NULL, updated_at = ?\n"
              "WHERE id IN (SELECT id FROM chain) AND status = 'active'",
              (*targets)[index].id.text(), nowMilliseconds);
          !retired) {
        return std::unexpected(retired.error());
      }
    }
    // The first target's status column is not changed here. Its new time makes an expectation
    // formed before this activation fail.
    if (first) {
      if (auto touched = db.run("UPDATE brain_items SET updated_at = ? WHERE id = ?", nowMilliseconds, *first);
          !touched) {
        return std::unexpected(touched.error());
      }
    }
  }
  // Recorded under the fingerprint and not the id, so the importer finds the decision when the
  // same statement comes in again in the same scope.
  if (auto recorded = BrainRows::recordDecision(db, decision, (*facts)->fingerprint, nowMilliseconds); !recorded) {
    return std::unexpected(recorded.error());
  }
  return {};
}

std::string_view inboxFolderName() { return "BrainInbox"; }

}  // namespace

std::expected<bool, BrainWriteError> forgetBrainItem(Connection& db, const platform::UUID& id,
                                                     const std::optional<BrainExpectation>& expectation,
                                                     platform::Date now) {
  auto nowMilliseconds = brainMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return forgetIn(db, id, expectation, now, *nowMilliseconds);
}

std::expected<bool, BrainWriteError> forgetBrainItem(Store& store, const platform::UUID& id,
                                                     const std::optional<BrainExpectation>& expectation,
                                                     platform::Date now) {
  // The expectation check and the writes share one transaction, so the item cannot change between
  // them.
  return store.write([&](Connection& db) { return forgetBrainItem(db, id, expectation, now); });
}

std::expected<void, BrainWriteError> resolveBrainItem(Connection& db, const platform::UUID& id,
                                                      core::BrainReviewDecision decision,
                                                      const BrainExpectation& expecting,
                                                      const std::set<platform::UUID>& replacing, platform::Date now) {
  auto nowMilliseconds = brainMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return resolveIn(db, id, decision, expecting, replacing, now, *nowMilliseconds);
}

std::expected<void, BrainWriteError> resolveBrainItem(Store& store, const platform::UUID& id,
                                                      core::BrainReviewDecision decision,
                                                      const BrainExpectation& expecting,
                                                      const std::set<platform::UUID>& replacing, platform::Date now) {
  return store.write([&](Connection& db) { return resolveBrainItem(db, id, decision, expecting, replacing, now); });
}

// Lists the items that activating `id` would replace. A missing row or an unknown scope gives an
// empty list and not an error, so an empty result does not show that the item exists.
std::expected<std::vector<BrainReplacementTarget>, SqlError> findReplacementTargets(Connection& db,
                                                                                    const platform::UUID& id,
                                                                                    platform::Date now) {
  auto nowMilliseconds = millisecondsArgument(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  bool unknownScope = false;
  auto facts = readFacts(db, id.text(), now, &unknownScope);
  if (!facts) return std::unexpected(facts.error());
  if (!*facts || unknownScope) return std::vector<BrainReplacementTarget>();
  // Asks for conflicts in the same way as the importer, but with the scope, topic and fingerprint
  // stored in the row.
  auto ids = BrainRows::conflicting(db, (*facts)->scope, (*facts)->topic, (*facts)->fingerprint, *nowMilliseconds);
  if (!ids) return std::unexpected(ids.error());
  return targetsOf(db, *ids);
}

std::expected<std::vector<BrainReplacementTarget>, SqlError> brainReplacementTargets(const StoreReader& reader,
                                                                                     const platform::UUID& id,
                                                                                     platform::Date now) {
  return reader.read([&](Connection& db) { return findReplacementTargets(db, id, now); });
}

// Does for an entry that is not stored yet what findReplacementTargets does for a stored item: the
// scope and fingerprint are built from the request, and nothing is written.
std::expected<std::vector<BrainReplacementTarget>, SqlError> sameScopeItems(const StoreReader& reader,
                                                                            const core::BrainRequest::Add& add,
                                                                            platform::Date now) {
  // Names are normalized before the scope is formed, because the scope is part of the fingerprint
  // and the conflict search.
  core::BrainContext context;
  if (add.company) context.company = core::BrainName::normalized(*add.company);
  if (add.project) context.project = core::BrainName::normalized(*add.project);
  if (add.counterpart) {
    // A counterpart without a company of its own gets the entry's company. With company "Acme" and
    // counterpart "Kim", the person searched for is Kim of Acme. With neither company given, it
    // stays unset.
    std::optional<std::string> company;
    if (add.counterpartCompany) {
      company = core::BrainName::normalized(*add.counterpartCompany);
    } else if (add.company) {
      company = core::BrainName::normalized(*add.company);
    }
    context.counterpart = core::BrainPerson{core::BrainName::normalized(*add.counterpart), company};
  }
  const auto scope = core::BrainScope::fromContext(add.appliesTo, context);
  // The names the applies-to value calls for may be missing; without a scope there is nothing to
  // compare with.
  if (!scope) return std::vector<BrainReplacementTarget>();
  auto nowMilliseconds = millisecondsArgument(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return reader.read([&](Connection& db) -> std::expected<std::vector<BrainReplacementTarget>, SqlError> {
    const std::string fingerprint = core::BrainPolicy::fingerprint(add.topic, add.statement, *scope);
    auto ids = BrainRows::conflicting(db, *scope, add.topic, fingerprint, *nowMilliseconds);
    if (!ids) return std::unexpected(ids.error());
    return targetsOf(db, *ids);
  });
}

// Stores the entry, then activates it if asked to and allowed. These are separate transactions:
// once the import has succeeded the item stays stored, whatever happens to the activation.
std::expected<BrainWriteOutcome, BrainItemWriteError> writeBrainItem(const std::shared_ptr<Store>& store,
                                                                     const core::BrainRequest::Add& add, bool activate,
                                                                     platform::Date now) {
  using Kind = BrainItemWriteError::Kind;
  const BrainItemWriteError forgotten{Kind::forgotten, std::nullopt, std::nullopt};
  // The request is turned into a source line and decoded again, so that an entry passes the same
  // checks as any imported line.
  auto line = add.sourceLine(platform::UUID::random(), now, core::BrainName::manualService);
  if (!line) return std::unexpected(BrainItemWriteError{Kind::source, core::BrainSourceError::malformed, std::nullopt});
  auto source = core::BrainSource::decodeLine(*line, now);
  if (!source) return std::unexpected(BrainItemWriteError{Kind::source, source.error(), std::nullopt});
  std::expected<BrainImport, BrainWriteError> imported;
  {
    // Held for the import only. What changes after its release is caught by the expectation and
    // the target set given to resolveBrainItem.
    std::lock_guard lock(store->brainLock());
    imported = importBrainSource(*store, *source, now);
  }
  if (!imported) return std::unexpected(BrainItemWriteError{Kind::store, std::nullopt, imported.error()});
  // No id comes back when the importer skipped or refused the claim; both are reported as
  // forgotten.
  if (imported->itemIDs.empty()) return std::unexpected(forgotten);

  const StoreReader reader(store);
  const platform::UUID itemID = imported->itemIDs.front();
  auto detail = brainEntryDetail(reader, itemID, now);
  if (!detail) return std::unexpected(BrainItemWriteError{Kind::store, std::nullopt, detail.error()});
  if (!*detail) return std::unexpected(forgotten);
  // Refers into `detail`, which therefore has to stay untouched until the function returns.
  const BrainEntry& entry = (*detail)->entry;
  BrainWriteOutcome outcome{itemID, entry.item.status, entry.reviewReason, false};
  // An item that is not waiting for review needs no activation, so its status is returned as the
  // import left it.
  if (!activate || entry.item.status != core::BrainEffectiveStatus::pendingReview) return outcome;
  // An item that the user may not activate stays pending; this is a normal outcome and not an
  // error.
  if (!entry.reviewReason || !core::isUserActivatable(*entry.reviewReason)) return outcome;

  auto targets = brainReplacementTargets(reader, itemID, now);
  std::expected<void, BrainWriteError> resolved;
  if (targets) {
    std::set<platform::UUID> ids;
    for (const BrainReplacementTarget& target : *targets) ids.insert(target.id);
    // The entry's time was read from whole milliseconds, so it converts back exactly.
    const std::int64_t seen = platform::millisecondsSince1970(entry.updatedAt).value_or(0);
    // The targets were read in an earlier transaction. resolveBrainItem computes them again and
    // fails if they have changed.
    resolved = resolveBrainItem(*store, itemID, core::BrainReviewDecision::activate,
                                {seen, core::BrainEffectiveStatus::pendingReview}, ids, now);
  }
  // The entry is already stored, so a failed activation is not returned as an error. The outcome
  // says pending, and its last value is true to show that the wanted activation did not happen.
  if (!targets || !resolved) {
    return BrainWriteOutcome{itemID, core::BrainEffectiveStatus::pendingReview, entry.reviewReason, true};
  }
  // Read again because `outcome` still holds the status from before the activation; it is used
  // only if the item can no longer be found.
  auto after = brainEntryDetail(reader, itemID, now);
  if (!after) return std::unexpected(BrainItemWriteError{Kind::store, std::nullopt, after.error()});
  if (*after) return BrainWriteOutcome{itemID, (*after)->entry.item.status, (*after)->entry.reviewReason, false};
  return outcome;
}

// Works without reporting failure to the caller. A missing data folder or inbox means there is
// nothing to remove, and neither is created.
void removeAllInboxFiles(const Store& store) {
  static const platform::Logger logger("BrainInbox");
  auto data = platform::FolderHandle::open(store.directory(), platform::FolderHandle::Missing::fail);
  if (!data) return;
  auto inbox = data->folder(inboxFolderName(), platform::FolderHandle::Missing::fail);
  if (!inbox) return;
  auto names = inbox->entries();
  if (!names) return;
  for (const std::string& name : *names) {
    // An entry that has gone meanwhile counts as removed. Any other failure is logged and the loop
    // goes on, so one stubborn entry does not keep the rest in place.
    if (auto removed = inbox->removeItem(name); !removed && removed.error().kind != platform::FileErrorKind::notFound) {
      logger.error("brain inbox: a file could not be removed");
    }
  }
}

}  // namespace nuvaro::store
