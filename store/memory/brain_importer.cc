/*
 * Records one version of a source and brings the stored items into line with its claims. The
 * incoming version is first compared with the stored one. If it is newer, or the source is new,
 * the source row is written, its old item links are dropped, and each claim is checked against
 * tombstones, conflicts and earlier decisions before it is stored and linked again. Earlier items
 * left without a link are then superseded, and adopted example pairs are offered for promotion.
 * The steps rely on this order and on one surrounding write transaction, because an error can come
 * after rows were written.
 */
#include "store/memory/brain_importer.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/memory/brain_policy.h"
#include "core/memory/brain_scope.h"
#include "store/memory/brain_rows.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// What became of one claim.
struct Saved {
  // A refused claim is counted in the import's result, while a skipped one leaves no trace there.
  enum class Kind { stored, refused, skipped };
  Kind kind = Kind::skipped;
  // Set only with `stored`; save() dereferences it in that case without a check.
  std::optional<platform::UUID> itemID;
};

class BrainImporter {
 public:
  // Keeps references to `db` and `source`, so both must outlive the object. The time is fixed here
  // so that every step of the import works with the same moment.
  BrainImporter(Connection& db, const core::BrainSource& source, std::int64_t nowMilliseconds)
      : db_(db), source_(source), now_(nowMilliseconds) {}

  // The version decides the path. With version 5 stored, an incoming 4 is stale, a 5 with the same
  // hash is unchanged, a 5 with another hash is a conflict, and a 6 is an update even if its hash
  // is the same. The first three return before anything is written.
  std::expected<BrainImport, BrainWriteError> save() {
    const core::BrainOrigin& origin = source_.origin;
    auto lookUp = db_.prepare("SELECT id, version, content_hash FROM brain_sources WHERE service = ? AND external_id = ?",
                              origin.service, origin.externalID);
    if (!lookUp) return std::unexpected(lookUp.error());
    struct Stored {
      std::string id;
      std::int64_t version = 0;
      std::string contentHash;
    };
    auto stored = lookUp->fetchOne([](Statement& row) -> std::expected<Stored, SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto version = row.int64(1);
      if (!version) return std::unexpected(version.error());
      auto hash = row.text(2);
      if (!hash) return std::unexpected(hash.error());
      return Stored{std::move(*id), *version, std::move(*hash)};
    });
    if (!stored) return std::unexpected(stored.error());

    BrainImport result;
    std::string sourceID;
    if (*stored) {
      const Stored& row = **stored;
      if (row.version > origin.version) return BrainImport{BrainImportOutcome::stale, {}, {}, 0};
      if (row.version == origin.version) {
        if (row.contentHash == source_.contentHash) return BrainImport{BrainImportOutcome::unchanged, {}, {}, 0};
        return std::unexpected(BrainWriteError(BrainWriteErrorKind::versionConflict));
      }
      // An update keeps the row's id, because the item links of the earlier version are found by
      // it.
      sourceID = row.id;
      result.outcome = BrainImportOutcome::updated;
    } else {
      sourceID = platform::UUID::random().text();
      result.outcome = BrainImportOutcome::added;
    }
    if (auto written = writeSource(sourceID, !*stored); !written) return std::unexpected(written.error());

    // Must be read before the links are deleted, since afterwards nothing tells which items this
    // source supported. Promoted items are left out and so are never retired by this import.
    auto earlierStatement = db_.prepare(
        "SELECT DISTINCT i.id FROM brain_item_sources l JOIN brain_items i ON i.id = l.item_id\n"
        "WHERE l.source_id = ? AND i.is_promoted = 0",
        sourceID);
    if (!earlierStatement) return std::unexpected(earlierStatement.error());
    auto earlierRows = earlierStatement->fetchAll([](Statement& row) { return row.text(0); });
    if (!earlierRows) return std::unexpected(earlierRows.error());
    const std::set<std::string> earlier(earlierRows->begin(), earlierRows->end());

    // Also read while the old links exist, so that a pair whose example disappears with this
    // version is still passed to promotion.
    auto pairs = BrainRows::adoptedPairs(db_, sourceID);
    if (!pairs) return std::unexpected(pairs.error());
    if (auto dropped = db_.run("DELETE FROM brain_item_sources WHERE source_id = ?", sourceID); !dropped) {
      return std::unexpected(dropped.error());
    }

    // The claim's position is stored as its claim_index, so the order of the claims matters.
    for (std::size_t index = 0; index < source_.claims.size(); ++index) {
      const core::BrainClaim& claim = source_.claims[index];
      auto saved = saveClaim(static_cast<std::int64_t>(index), claim, sourceID, earlier);
      if (!saved) return std::unexpected(saved.error());
      switch (saved->kind) {
        case Saved::Kind::skipped:
          break;
        case Saved::Kind::refused:
          ++result.refusedAsInstruction;
          break;
        case Saved::Kind::stored:
          result.itemIDs.push_back(*saved->itemID);
          // Only an adopted communication claim by the user's own actor, with no stated
          // durability, from a source that is not derived and has a counterpart, can add a pair to
          // those being promoted.
          if (claim.kind == core::BrainKind::communication && claim.adopted == true &&
              claim.durability == core::BrainDurability::unspecified && claim.actor == core::BrainActor::self &&
              !origin.derived && source_.context.counterpart) {
            BrainRows::ExamplePair pair{*source_.context.counterpart, claim.topic};
            // The list may already hold this pair from the earlier version or from an earlier
            // claim; each pair is promoted once.
            if (std::find(pairs->begin(), pairs->end(), pair) == pairs->end()) pairs->push_back(std::move(pair));
          }
          break;
      }
    }

    // Needs the new links in place, or items that the new version still supports would be
    // superseded too. It comes before promotion, which then runs with the lost items already out
    // of force.
    if (auto retired = retire(earlier); !retired) return std::unexpected(retired.error());
    for (const BrainRows::ExamplePair& pair : *pairs) {
      auto promoted = BrainRows::promote(db_, pair, now_);
      if (!promoted) return std::unexpected(promoted.error());
      if (*promoted) result.promotedIDs.push_back(**promoted);
    }
    return result;
  }

 private:
  // Writes every column but the identity on an update: id, service and external_id stay, as they
  // are what the lookup found the row by. A date that cannot be converted fails here, before the
  // import has changed anything.
  std::expected<void, BrainWriteError> writeSource(const std::string& id, bool isNew) {
    const core::BrainOrigin& origin = source_.origin;
    const core::BrainContext& context = source_.context;
    auto occurredAt = brainMilliseconds(origin.occurredAt);
    if (!occurredAt) return std::unexpected(occurredAt.error());
    const std::string_view confidentiality =
        source_.confidentiality == core::BrainConfidentiality::customerConfidential ? "customer_confidential"
                                                                                     : "normal";
    // Both stay unset without a counterpart and are still written, so an update clears the names
    // that an earlier version had stored.
    std::optional<std::string> counterpartName;
    std::optional<std::string> counterpartCompany;
    if (context.counterpart) {
      counterpartName = context.counterpart->name;
      counterpartCompany = context.counterpart->company;
    }
    std::expected<void, SqlError> written;
    if (isNew) {
      written = db_.run(
          "INSERT INTO brain_sources (id, service, external_id, version, content_hash, occurred_at, derived, "
          "confidentiality, purpose,\n  company, project, counterpart_name, counterpart_company, summary, "
          "received_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, origin.service, origin.externalID, origin.version, source_.contentHash, *occurredAt, origin.derived,
          confidentiality, rawValue(context.purpose), context.company, context.project, counterpartName,
          counterpartCompany, source_.summary, now_);
    } else {
      written = db_.run(
          "UPDATE brain_sources SET version = ?, content_hash = ?, occurred_at = ?, derived = ?, confidentiality = "
          "?, purpose = ?,\n  company = ?, project = ?, counterpart_name = ?, counterpart_company = ?, summary = ?, "
          "received_at = ? WHERE id = ?",
          origin.version, source_.contentHash, *occurredAt, origin.derived, confidentiality,
          rawValue(context.purpose), context.company, context.project, counterpartName, counterpartCompany,
          source_.summary, now_, id);
    }
    if (!written) return std::unexpected(written.error());
    return {};
  }

  // Looks for two kinds of tombstone. The source key has no statement in it, so it matches a
  // reworded claim from the same document on the same topic and scope; the fingerprint has no
  // source in it, so it matches the same statement from any document.
  std::expected<bool, SqlError> isTombstoned(const core::BrainClaim& claim, const core::BrainScope& scope) {
    auto statement = db_.prepare(
        "SELECT EXISTS (SELECT 1 FROM brain_tombstones WHERE (kind = 'source' AND key = ?) OR (kind = 'fingerprint' "
        "AND key = ?))",
        core::BrainPolicy::sourceKey(source_.origin.service, source_.origin.externalID, claim.topic, scope),
        core::BrainPolicy::fingerprint(claim.topic, claim.statement, scope));
    if (!statement) return std::unexpected(statement.error());
    auto answer = statement->fetchOne([](Statement& row) { return row.boolean(0); });
    if (!answer) return std::unexpected(answer.error());
    return answer->value_or(false);
  }

  // Gathers all that the policy needs from the database, lets it decide, and writes the item and
  // its link only if the claim gets a placement.
  std::expected<Saved, BrainWriteError> saveClaim(std::int64_t index, const core::BrainClaim& claim,
                                                  const std::string& sourceID, const std::set<std::string>& earlier) {
    const std::optional<core::BrainScope> plainScope = core::BrainScope::fromContext(claim.appliesTo, source_.context);
    // The policy's scope may differ from the one the context gives. The context's scope stands in
    // when the policy has none, and a claim with neither is skipped.
    std::optional<core::BrainScope> keyScope = core::BrainPolicy::scope(claim, source_.context);
    if (!keyScope) keyScope = plainScope;
    if (!keyScope) return Saved{};

    bool tombstoned = false;
    // Forgetting builds its keys from the scope stored with the item, so a claim counts as
    // tombstoned if either of its possible scopes matches.
    if (plainScope) {
      auto found = isTombstoned(claim, *plainScope);
      if (!found) return std::unexpected(found.error());
      tombstoned = *found;
    }
    if (!tombstoned) {
      auto found = isTombstoned(claim, *keyScope);
      if (!found) return std::unexpected(found.error());
      tombstoned = *found;
    }
    const std::string keyFingerprint = core::BrainPolicy::fingerprint(claim.topic, claim.statement, *keyScope);
    auto conflicts = BrainRows::conflicting(db_, *keyScope, claim.topic, keyFingerprint, now_);
    if (!conflicts) return std::unexpected(conflicts.error());
    auto decision = BrainRows::decision(db_, keyFingerprint);
    if (!decision) return std::unexpected(decision.error());

    // decide() gets no connection: conflicts, tombstones and the earlier decision have to be read
    // beforehand and handed in.
    const core::BrainDecision decided =
        core::BrainPolicy::decide({claim, source_, std::move(*conflicts), tombstoned, *decision});
    if (decided.kind == core::BrainDecision::Case::skip) return Saved{};
    if (decided.kind == core::BrainDecision::Case::refused) return Saved{Saved::Kind::refused, std::nullopt};
    // Any decision other than skip or refused must carry a placement, as it is dereferenced
    // unchecked.
    const core::BrainPlacement& placement = *decided.placement;

    // The fingerprint is computed anew because the placement may use another scope than the one
    // the lookups were made with.
    BrainRows::ItemRow row{claim,
                           placement,
                           core::BrainPolicy::fingerprint(claim.topic, claim.statement, placement.scope),
                           source_.origin.occurredAt,
                           source_.confidentiality == core::BrainConfidentiality::customerConfidential,
                           *decision == core::BrainReviewDecision::activate};
    auto itemID = BrainRows::saveItem(db_, row, earlier, now_);
    if (!itemID) return std::unexpected(itemID.error());
    const bool isAdoptedExample = claim.kind == core::BrainKind::communication && claim.adopted == true &&
                                  placement.status == core::BrainStatus::example;
    // A link that is already there is kept and does not fail the import, for instance when two
    // claims of the source end up in the same item.
    if (auto linked = db_.run(
            "INSERT OR IGNORE INTO brain_item_sources (item_id, source_id, claim_index, is_adopted_example) VALUES "
            "(?, ?, ?, ?)",
            *itemID, sourceID, index, isAdoptedExample);
        !linked) {
      return std::unexpected(linked.error());
    }
    auto parsed = platform::UUID::parse(*itemID);
    if (!parsed) return Saved{};
    return Saved{Saved::Kind::stored, *parsed};
  }

  // Supersedes the earlier items that no source cites any more. If the old version supported A and
  // B and the new one only A, A has been linked again and stays, while B is superseded unless
  // another source still links to it. Forgotten items keep their status.
  std::expected<void, SqlError> retire(const std::set<std::string>& earlier) {
    for (const std::string& id : earlier) {
      if (auto retired = db_.run(
              "UPDATE brain_items SET status = 'superseded', supersedes = NULL, updated_at = ?\n"
              "WHERE id = ? AND status <> 'forgotten' AND NOT EXISTS (SELECT 1 FROM brain_item_sources WHERE item_id "
              "= brain_items.id)",
              now_, id);
          !retired) {
        return retired;
      }
    }
    return {};
  }

  Connection& db_;
  const core::BrainSource& source_;
  std::int64_t now_;
};

}  // namespace

std::expected<BrainImport, BrainWriteError> importBrainSource(Connection& db, const core::BrainSource& source,
                                                              platform::Date now) {
  // Converted before the importer is made, so an invalid date fails without touching the database.
  auto nowMilliseconds = brainMilliseconds(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  return BrainImporter(db, source, *nowMilliseconds).save();
}

std::expected<BrainImport, BrainWriteError> importBrainSource(Store& store, const core::BrainSource& source,
                                                              platform::Date now) {
  // One write call spans the version check and all the writes, so no other write can come between
  // them.
  return store.write([&](Connection& db) { return importBrainSource(db, source, now); });
}

}  // namespace nuvaro::store
