/*
 * Reads and writes the rows of remembered items, their links to sources and the recorded review
 * decisions through a connection the caller passes in. saveItem settles on one row for a claim by
 * refreshing, touching or inserting it, while adoptedPairs finds the person and topic pairs of a
 * source, for which promote then builds or retires one summarising item. Scope filters share one
 * argument order, produced by scopeArguments, and times are bound as whole milliseconds. No
 * function begins a transaction, and several run more than one write, so a caller that needs all
 * or nothing must hold a transaction around the call.
 */
#include "store/memory/brain_rows.h"

#include <algorithm>
#include <utility>

#include "core/memory/brain_item.h"

namespace nuvaro::store::BrainRows {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// An absent id stays absent so that it is bound as SQL NULL, not as an empty text that would look
// like a reference.
std::optional<std::string> uuidText(const std::optional<platform::UUID>& id) {
  if (!id) return std::nullopt;
  return id->text();
}

std::optional<std::string> reviewReasonText(const std::optional<core::BrainReviewReason>& reason) {
  if (!reason) return std::nullopt;
  return std::string(rawValue(*reason));
}

std::expected<std::vector<std::string>, SqlError> ids(Statement& statement) {
  return statement.fetchAll([](Statement& row) { return row.text(0); });
}

}  // namespace

// Flattens a scope into the five values bound, in this order, to the placeholders of
// kScopeCondition. Without a counterpart both counterpart fields stay empty; with one, its company
// may still be empty, which is separate from the company of the scope itself.
ScopeArguments scopeArguments(const core::BrainScope& scope) {
  ScopeArguments arguments{std::string(rawValue(scope.appliesTo)), scope.company, scope.project, std::nullopt,
                           std::nullopt};
  if (scope.counterpart) {
    arguments.counterpartName = scope.counterpart->name;
    arguments.counterpartCompany = scope.counterpart->company;
  }
  return arguments;
}

// An item counts as active when its status says so, its end has not come and no active, unexpired
// item names it in supersedes. The end is exclusive: with valid_until 1000 the item is active at
// 999 and no longer at 1000. Once a successor expires, the item it replaced passes again without
// any write. The text has two placeholders, so each use must bind the current time twice, at the
// position where the condition stands in the statement.
const std::string& activeCondition() {
  static const std::string condition =
      "status = 'active' AND (valid_until IS NULL OR valid_until > ?) AND NOT "
      "EXISTS (SELECT 1 FROM brain_items n WHERE n.supersedes = brain_items.id AND n.status = 'active'\n"
      "        AND (n.valid_until IS NULL OR n.valid_until > ?))";
  return condition;
}

// Finds active items of the same scope and topic whose fingerprint differs, meaning they say
// something else on the same subject. Items without a source link are left out. Open-ended items
// come first, because "IS NOT NULL" sorts 0 before 1, and within each group the latest evidence
// leads, so a caller taking the first id gets the most lasting, most recent one.
std::expected<std::vector<platform::UUID>, SqlError> conflicting(Connection& db, const core::BrainScope& scope,
                                                                 std::string_view topic, std::string_view fingerprint,
                                                                 std::int64_t nowMilliseconds) {
  const ScopeArguments values = scopeArguments(scope);
  auto statement = db.prepare(
      "SELECT id FROM brain_items WHERE " + std::string(kScopeCondition) + " AND topic = ? AND fingerprint <> ? AND " +
          activeCondition() +
          "\n  AND EXISTS (SELECT 1 FROM brain_item_sources l WHERE l.item_id = brain_items.id)\n"
          "ORDER BY valid_until IS NOT NULL, last_evidence_at DESC",
      values.appliesTo, values.company, values.project, values.counterpartName, values.counterpartCompany, topic,
      fingerprint, nowMilliseconds, nowMilliseconds);
  if (!statement) return std::unexpected(statement.error());
  auto texts = ids(*statement);
  if (!texts) return std::unexpected(texts.error());
  std::vector<platform::UUID> result;
  // A stored id that does not parse as a UUID is skipped rather than failing the search, so the
  // result can be shorter than the rows found.
  for (const std::string& text : *texts) {
    if (auto id = platform::UUID::parse(text)) result.push_back(*id);
  }
  return result;
}

// The outer error means the read failed; an empty optional means no decision is recorded for this
// fingerprint. Callers must keep the two apart.
std::expected<std::optional<core::BrainReviewDecision>, SqlError> decision(Connection& db,
                                                                          std::string_view fingerprint) {
  auto statement =
      db.prepare("SELECT kind FROM brain_tombstones WHERE kind IN ('activated', 'kept_reference') AND key = ?",
                 fingerprint);
  if (!statement) return std::unexpected(statement.error());
  auto kind = statement->fetchOne([](Statement& row) { return row.text(0); });
  if (!kind) return std::unexpected(kind.error());
  if (!*kind) return std::optional<core::BrainReviewDecision>();
  // The query admits just two kinds, so whatever is not "activated" here is "kept_reference".
  return std::optional(**kind == "activated" ? core::BrainReviewDecision::activate
                                              : core::BrainReviewDecision::keepAsReference);
}

std::expected<void, SqlError> recordDecision(Connection& db, core::BrainReviewDecision decision,
                                             std::string_view fingerprint, std::int64_t nowMilliseconds) {
  // Both kinds are cleared first, so a fingerprint holds one decision and a changed mind replaces
  // the old one: "activated" followed by keepAsReference leaves a single "kept_reference" row.
  // Tombstones of other kinds under the same key are untouched.
  if (auto deleted =
          db.run("DELETE FROM brain_tombstones WHERE kind IN ('activated', 'kept_reference') AND key = ?", fingerprint);
      !deleted) {
    return deleted;
  }
  const std::string_view kind = decision == core::BrainReviewDecision::activate ? "activated" : "kept_reference";
  return db.run("INSERT INTO brain_tombstones (kind, key, created_at) VALUES (?, ?, ?)", kind, fingerprint,
                nowMilliseconds);
}

// Builds a JSON array by hand, for example ["a","b"] for two purposes and [] for none. Raw values
// are not escaped, so a purpose's raw value must not contain a quote or backslash.
std::string purposesText(const std::vector<core::BrainPurpose>& purposes) {
  std::string text = "[";
  for (std::size_t index = 0; index < purposes.size(); ++index) {
    if (index > 0) text += ",";
    text += "\"" + std::string(rawValue(purposes[index])) + "\"";
  }
  return text + "]";
}

// Returns the id of the row that now stands for the claim, whether old or new. It writes no source
// link; until the item has one, conflicting passes it over.
std::expected<std::string, BrainWriteError> saveItem(Connection& db, const ItemRow& row,
                                                     const std::set<std::string>& earlierItemIDs,
                                                     std::int64_t nowMilliseconds) {
  const core::BrainPlacement& placement = row.placement;
  // Both times are converted before the first write, so a date that cannot be expressed fails the
  // call with the tables unchanged.
  auto occurredAt = brainMilliseconds(row.occurredAt);
  if (!occurredAt) return std::unexpected(occurredAt.error());
  auto validUntil = brainMilliseconds(placement.validUntil);
  if (!validUntil) return std::unexpected(validUntil.error());

  struct Candidate {
    std::string id;
    std::string status;
    std::optional<std::int64_t> validUntil;
  };
  // Candidates in row order, so the same store always picks the same one.
  auto select = db.prepare(
      "SELECT id, status, valid_until FROM brain_items WHERE fingerprint = ? AND kind = ? AND actor = ? AND "
      "is_promoted = 0\n  AND status <> 'forgotten' ORDER BY rowid",
      row.fingerprint, rawValue(row.claim.kind), rawValue(row.claim.actor));
  if (!select) return std::unexpected(select.error());
  auto candidates = select->fetchAll([](Statement& statement) -> std::expected<Candidate, SqlError> {
    auto id = statement.text(0);
    if (!id) return std::unexpected(id.error());
    auto status = statement.text(1);
    if (!status) return std::unexpected(status.error());
    auto until = statement.optionalInt64(2);
    if (!until) return std::unexpected(until.error());
    return Candidate{std::move(*id), std::move(*status), *until};
  });
  if (!candidates) return std::unexpected(candidates.error());

  // Items named by the caller take precedence: the first candidate among them is rewritten with
  // the new placement, even where its status or end date differs. The loop below would not match
  // such a row and a second item would be inserted beside it.
  if (!earlierItemIDs.empty()) {
    for (const Candidate& candidate : *candidates) {
      if (!earlierItemIDs.contains(candidate.id)) continue;
      if (auto refreshed = refreshItem(db, candidate.id, row, nowMilliseconds); !refreshed) {
        return std::unexpected(refreshed.error());
      }
      return candidate.id;
    }
  }
  const std::string_view statusText = rawValue(placement.status);
  for (const Candidate& candidate : *candidates) {
    // Only an item with the same status and the same end, or none on both sides, is reused here.
    // The same claim as "active" until 1000 and until 2000 therefore gives two rows.
    if (candidate.status != statusText || candidate.validUntil != *validUntil) continue;
    if (auto raised = db.run(
            "UPDATE brain_items SET last_evidence_at = MAX(last_evidence_at, ?), updated_at = ? WHERE id = ?",
            *occurredAt, nowMilliseconds, candidate.id);
        !raised) {
      return std::unexpected(raised.error());
    }
    return candidate.id;
  }

  const std::string id = platform::UUID::random().text();
  const ScopeArguments scope = scopeArguments(placement.scope);
  if (auto inserted = db.run(
          "INSERT INTO brain_items (id, kind, actor, status, statement, reason, premise, topic, applies_to, company, "
          "project, counterpart_name,\n  counterpart_company, purposes, valid_until, last_evidence_at, supersedes, "
          "fingerprint, is_confidential, review_reason, created_at,\n  updated_at)\n"
          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
          id, rawValue(row.claim.kind), rawValue(row.claim.actor), statusText, row.claim.statement, row.claim.reason,
          row.claim.premise, row.claim.topic, scope.appliesTo, scope.company, scope.project, scope.counterpartName,
          scope.counterpartCompany, purposesText(row.claim.purposes), *validUntil, *occurredAt,
          uuidText(placement.supersedes), row.fingerprint, row.isConfidential, reviewReasonText(placement.reviewReason),
          nowMilliseconds, nowMilliseconds);
      !inserted) {
    return std::unexpected(inserted.error());
  }
  return id;
}

// Overwrites what a new reading of the same claim can change. Statement, topic, scope and
// fingerprint are left alone, so the row must already match them, as the candidates of saveItem do
// by fingerprint. Here last_evidence_at is set outright and may go down, unlike in the reuse path
// of saveItem.
std::expected<void, BrainWriteError> refreshItem(Connection& db, std::string_view id, const ItemRow& row,
                                                 std::int64_t nowMilliseconds) {
  auto occurredAt = brainMilliseconds(row.occurredAt);
  if (!occurredAt) return std::unexpected(occurredAt.error());
  auto validUntil = brainMilliseconds(row.placement.validUntil);
  if (!validUntil) return std::unexpected(validUntil.error());
  const auto supersedes = uuidText(row.placement.supersedes);
  // The supersedes text is bound twice, once per CASE branch. With keepsSupersedes, an absent
  // value keeps the stored reference and a given one replaces it; without it, the given value is
  // written even when absent, which clears the reference.
  auto updated = db.run(
      "UPDATE brain_items SET status = ?, reason = ?, premise = ?, purposes = ?, valid_until = ?, last_evidence_at = "
      "?,\n  supersedes = CASE WHEN ? THEN COALESCE(?, supersedes) ELSE ? END, is_confidential = ?, review_reason = "
      "?, updated_at = ? WHERE id = ?",
      rawValue(row.placement.status), row.claim.reason, row.claim.premise, purposesText(row.claim.purposes),
      *validUntil, *occurredAt, row.keepsSupersedes, supersedes, supersedes, row.isConfidential,
      reviewReasonText(row.placement.reviewReason), nowMilliseconds, id);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// Sources without a counterpart name yield nothing, since a pair needs a person.
std::expected<std::vector<ExamplePair>, SqlError> adoptedPairs(Connection& db, std::string_view sourceID) {
  auto statement = db.prepare(
      "SELECT i.topic, s.counterpart_name, s.counterpart_company FROM brain_item_sources l\n"
      "JOIN brain_items i ON i.id = l.item_id JOIN brain_sources s ON s.id = l.source_id\n"
      "WHERE l.source_id = ? AND l.is_adopted_example = 1 AND s.counterpart_name IS NOT NULL",
      sourceID);
  if (!statement) return std::unexpected(statement.error());
  auto rows = statement->fetchAll([](Statement& row) -> std::expected<ExamplePair, SqlError> {
    auto topic = row.text(0);
    if (!topic) return std::unexpected(topic.error());
    auto name = row.text(1);
    if (!name) return std::unexpected(name.error());
    auto company = row.optionalText(2);
    if (!company) return std::unexpected(company.error());
    return ExamplePair{core::BrainPerson{std::move(*name), std::move(*company)}, std::move(*topic)};
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<ExamplePair> pairs;
  // Several adopted items of one source can share a topic; each pair is kept once, in the order
  // first met, so a caller looping over the result handles it once.
  for (ExamplePair& pair : *rows) {
    if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The company is compared with IS because it may be NULL: "= NULL" is never true in SQL, so a
// person without a company would never be found.
std::expected<bool, SqlError> hasForgotten(Connection& db, const ExamplePair& pair) {
  auto statement = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM brain_items WHERE status = 'forgotten' AND kind = 'communication' AND "
      "applies_to = 'counterpart'\n  AND counterpart_name = ? AND counterpart_company IS ? AND topic = ?)",
      pair.person.name, pair.person.company, pair.topic);
  if (!statement) return std::unexpected(statement.error());
  auto answer = statement->fetchOne([](Statement& row) { return row.boolean(0); });
  if (!answer) return std::unexpected(answer.error());
  return answer->value_or(false);
}

// Brings the promoted item of one person and topic in line with the current examples. It yields
// the item's id when promoted, and an empty optional when the examples do not suffice.
std::expected<std::optional<platform::UUID>, SqlError> promote(Connection& db, const ExamplePair& pair,
                                                               std::int64_t nowMilliseconds) {
  core::BrainScope scope;
  scope.appliesTo = core::BrainAppliesTo::counterpart;
  scope.company = pair.person.company;
  scope.counterpart = pair.person;
  const ScopeArguments values = scopeArguments(scope);

  // The status is not filtered, so an item retired earlier is found and revived under its old id
  // instead of gaining a twin.
  auto existingStatement =
      db.prepare("SELECT id FROM brain_items WHERE is_promoted = 1 AND " + std::string(kScopeCondition) +
                     " AND topic = ? ORDER BY rowid",
                 values.appliesTo, values.company, values.project, values.counterpartName, values.counterpartCompany,
                 pair.topic);
  if (!existingStatement) return std::unexpected(existingStatement.error());
  auto existing = existingStatement->fetchOne([](Statement& row) { return row.text(0); });
  if (!existing) return std::unexpected(existing.error());

  struct Example {
    std::string sourceID;
    std::int64_t claimIndex = 0;
    std::string statement;
    std::int64_t occurredAt = 0;
    bool isConfidential = false;
  };
  // The product passes the 32-bit signed range from 25 days on (2,160,000,000 ms), so
  // candidateDays needs a wider type for such values.
  const std::int64_t windowStart = nowMilliseconds - core::BrainPolicy::candidateDays * 86400 * 1000;
  // Requiring status 'example' keeps the promoted item, written as 'active', from counting as
  // evidence for itself. The newest example comes first, which the choice of statement below
  // relies on.
  auto examplesStatement = db.prepare(
      "SELECT l.source_id, l.claim_index, i.statement, s.occurred_at, s.confidentiality "
      "FROM brain_item_sources l JOIN brain_items i ON i.id = l.item_id JOIN brain_sources s ON s.id = l.source_id\n"
      "WHERE l.is_adopted_example = 1 AND i.status = 'example' AND i.kind = 'communication' AND i.topic = ?\n"
      "  AND s.counterpart_name = ? AND s.counterpart_company IS ? AND s.occurred_at >= ? ORDER BY s.occurred_at "
      "DESC",
      pair.topic, pair.person.name, pair.person.company, windowStart);
  if (!examplesStatement) return std::unexpected(examplesStatement.error());
  auto examples = examplesStatement->fetchAll([](Statement& row) -> std::expected<Example, SqlError> {
    auto sourceID = row.text(0);
    if (!sourceID) return std::unexpected(sourceID.error());
    auto claimIndex = row.int64(1);
    if (!claimIndex) return std::unexpected(claimIndex.error());
    auto statement = row.text(2);
    if (!statement) return std::unexpected(statement.error());
    auto occurredAt = row.int64(3);
    if (!occurredAt) return std::unexpected(occurredAt.error());
    auto confidentiality = row.text(4);
    if (!confidentiality) return std::unexpected(confidentiality.error());
    return Example{std::move(*sourceID), *claimIndex, std::move(*statement), *occurredAt,
                   *confidentiality == "customer_confidential"};
  });
  if (!examples) return std::unexpected(examples.error());

  // Distinct sources are counted, not links: three adopted claims from two sources count as 2.
  std::set<std::string> sources;
  for (const Example& example : *examples) sources.insert(example.sourceID);
  auto forgotten = hasForgotten(db, pair);
  if (!forgotten) return std::unexpected(forgotten.error());

  if (!core::BrainPolicy::shouldPromote(static_cast<std::int64_t>(sources.size()), *forgotten)) {
    // Retiring touches the item only while it is active, so a forgotten one keeps that status and
    // hasForgotten goes on finding it.
    if (*existing) {
      if (auto retired = db.run(
              "UPDATE brain_items SET status = 'superseded', supersedes = NULL, updated_at = ? WHERE id = ? AND "
              "status = 'active'",
              nowMilliseconds, **existing);
          !retired) {
        return std::unexpected(retired.error());
      }
    }
    return std::optional<platform::UUID>();
  }

  // Needs at least one example, so shouldPromote has to refuse a count of 0. The newest example
  // supplies the wording, but one confidential example of any age marks the whole item
  // confidential.
  const Example& newest = examples->front();
  const bool isConfidential =
      std::any_of(examples->begin(), examples->end(), [](const Example& example) { return example.isConfidential; });
  const std::string id = existing->value_or(platform::UUID::random().text());
  const std::string fingerprint = core::BrainPolicy::fingerprint(pair.topic, newest.statement, scope);
  if (*existing) {
    if (auto updated = db.run(
            "UPDATE brain_items SET status = 'active', statement = ?, fingerprint = ?, last_evidence_at = ?, "
            "is_confidential = ?, updated_at = ?\nWHERE id = ?",
            newest.statement, fingerprint, newest.occurredAt, isConfidential, nowMilliseconds, id);
        !updated) {
      return std::unexpected(updated.error());
    }
    // Old links go first, so that the item ends up linked to just the examples inside the window,
    // not to ones that have aged out.
    if (auto unlinked = db.run("DELETE FROM brain_item_sources WHERE item_id = ?", id); !unlinked) {
      return std::unexpected(unlinked.error());
    }
  } else {
    if (auto inserted = db.run(
            "INSERT INTO brain_items (id, kind, actor, status, statement, reason, topic, applies_to, company, "
            "project, counterpart_name,\n  counterpart_company, purposes, last_evidence_at, fingerprint, "
            "is_confidential, is_promoted, created_at, updated_at)\n"
            "VALUES (?, 'communication', 'self', 'active', ?, '', ?, ?, ?, ?, ?, ?, '[]', ?, ?, ?, 1, ?, ?)",
            id, newest.statement, pair.topic, values.appliesTo, values.company, values.project,
            values.counterpartName, values.counterpartCompany, newest.occurredAt, fingerprint, isConfidential,
            nowMilliseconds, nowMilliseconds);
        !inserted) {
      return std::unexpected(inserted.error());
    }
  }
  for (const Example& example : *examples) {
    // OR IGNORE lets a link that would repeat a unique key be skipped instead of failing the
    // promotion.
    if (auto linked = db.run(
            "INSERT OR IGNORE INTO brain_item_sources (item_id, source_id, claim_index) VALUES (?, ?, ?)", id,
            example.sourceID, example.claimIndex);
        !linked) {
      return std::unexpected(linked.error());
    }
  }
  return platform::UUID::parse(id);
}

}  // namespace nuvaro::store::BrainRows
