/*
 * Turns rows of brain_items into items and entries, judging each at a caller's `now` rather than
 * by its stored status alone. A row supplies its own columns, and further queries on the same
 * connection supply the sources, whether a replacement is in force and, for an entry, whether a
 * source is derived. An entry is built on top of an item, so both share the same rules for
 * unreadable rows. Database errors come back as errors, while a row whose id or enumerated texts
 * cannot be read comes back as an empty optional. Two further readers map a service's external ids
 * to versions or received times.
 */
#include "store/reader/brain_rows.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/json/reader.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// The most sources an item carries itself; the rest are only counted in moreSources.
constexpr std::size_t kShownSources = 5;

// The purposes column: every text of a JSON array that is a purpose, in
// order, repeats kept; anything that is not an array of texts gives none.
std::vector<core::BrainPurpose> purposesFromText(std::string_view text) {
  // Text that does not parse is treated like a value that is no array: no purposes and no error,
  // so a bad column does not lose the item.
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<core::BrainPurpose> purposes;
  for (const auto& element : *parsed) {
    // One element that is not a text discards the purposes already gathered, whereas a text that
    // names no purpose is merely skipped below.
    if (!element.is_string()) return {};
    if (auto purpose = core::brainPurposeFromRawValue(element.get_ref<const std::string&>())) {
      purposes.push_back(*purpose);
    }
  }
  return purposes;
}

// Whether an item stored active and still valid at the given time supersedes this one. The
// comparison is strict: a replacement with valid_until 1000 counts at 999 but not at 1000, and
// from then on the older item is no longer held as replaced. The placeholders bind in textual
// order, the time before the id.
std::expected<bool, SqlError> isReplacedNow(Connection& db, std::string_view idText, std::int64_t nowMilliseconds) {
  auto statement = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM brain_items n WHERE n.supersedes = brain_items.id AND n.status = 'active'\n"
      "        AND (n.valid_until IS NULL OR n.valid_until > ?)) FROM brain_items WHERE id = ?",
      nowMilliseconds, idText);
  if (!statement) return std::unexpected(statement.error());
  auto answer = statement->fetchOne([](Statement& row) { return row.boolean(0); });
  if (!answer) return std::unexpected(answer.error());
  // The outer query selects from brain_items, so an id without a row yields no answer, which is
  // taken as not replaced.
  return answer->value_or(false);
}

// A single derived source is enough, however many other sources the item has.
std::expected<bool, SqlError> hasDerivedSource(Connection& db, std::string_view idText) {
  auto statement = db.prepare(
      "SELECT EXISTS (SELECT 1 FROM brain_item_sources l JOIN brain_sources s ON s.id = l.source_id "
      "WHERE l.item_id = ? AND s.derived = 1)",
      idText);
  if (!statement) return std::unexpected(statement.error());
  auto answer = statement->fetchOne([](Statement& row) { return row.boolean(0); });
  if (!answer) return std::unexpected(answer.error());
  return answer->value_or(false);
}

}  // namespace

std::string_view rawValue(BrainSaidBy saidBy) { return platform::rawValue(kBrainSaidByRawValues, saidBy); }

// Newest sources come first, so a caller that cuts the list keeps the most recent ones;
// external_id settles equal times. DISTINCT merges source rows that agree in all four columns, so
// counts taken from this list are of distinct references.
std::expected<std::vector<core::BrainSourceRef>, SqlError> brainItemSources(Connection& db, std::string_view idText) {
  auto statement = db.prepare(
      "SELECT DISTINCT s.service, s.external_id, s.version, s.occurred_at FROM brain_item_sources l\n"
      "JOIN brain_sources s ON s.id = l.source_id WHERE l.item_id = ? ORDER BY s.occurred_at DESC, s.external_id",
      idText);
  if (!statement) return std::unexpected(statement.error());
  return statement->fetchAll([](Statement& row) -> std::expected<core::BrainSourceRef, SqlError> {
    auto service = row.text(0);
    if (!service) return std::unexpected(service.error());
    auto externalID = row.text(1);
    if (!externalID) return std::unexpected(externalID.error());
    auto version = row.int64(2);
    if (!version) return std::unexpected(version.error());
    auto occurredAt = row.int64(3);
    if (!occurredAt) return std::unexpected(occurredAt.error());
    return core::BrainSourceRef{std::move(*service), std::move(*externalID), *version,
                                platform::dateFromMillisecondsSince1970(*occurredAt)};
  });
}

// Columns are read by name, so the query behind `row` must select all of those used here. The row
// has to stay current throughout, because its columns are read both before and after the other
// queries run on `db`.
std::expected<std::optional<core::BrainItem>, SqlError> brainItemFromRow(const Statement& row, platform::Date now,
                                                                        Connection& db,
                                                                        std::vector<core::BrainSourceRef>* allSources) {
  // The id is kept as stored for the follow-up queries, so they compare with exactly the text in
  // the table and not with a reformatted UUID.
  auto idText = row.text("id");
  if (!idText) return std::unexpected(idText.error());
  auto sources = brainItemSources(db, *idText);
  if (!sources) return std::unexpected(sources.error());

  auto kindText = row.text("kind");
  if (!kindText) return std::unexpected(kindText.error());
  auto statusText = row.text("status");
  if (!statusText) return std::unexpected(statusText.error());
  auto appliesToText = row.text("applies_to");
  if (!appliesToText) return std::unexpected(appliesToText.error());
  auto id = platform::UUID::parse(*idText);
  auto kind = core::brainKindFromRawValue(*kindText);
  auto status = core::brainStatusFromRawValue(*statusText);
  auto appliesTo = core::brainAppliesToFromRawValue(*appliesToText);
  // An empty result instead of an error lets a caller skip one unreadable row and go on with the
  // others. `allSources` is left untouched in that case.
  if (!id || !kind || !status || !appliesTo) return std::optional<core::BrainItem>();
  // Copied before the list is cut below, so the caller gets every source. A later column that
  // fails to read still returns an error after this has been filled.
  if (allSources != nullptr) *allSources = *sources;

  auto nowMilliseconds = millisecondsArgument(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  auto isReplaced = isReplacedNow(db, *idText, *nowMilliseconds);
  if (!isReplaced) return std::unexpected(isReplaced.error());

  auto validUntil = row.optionalInt64("valid_until");
  if (!validUntil) return std::unexpected(validUntil.error());
  auto lastEvidence = row.int64("last_evidence_at");
  if (!lastEvidence) return std::unexpected(lastEvidence.error());
  auto statement = row.text("statement");
  if (!statement) return std::unexpected(statement.error());
  auto reason = row.text("reason");
  if (!reason) return std::unexpected(reason.error());
  auto topic = row.text("topic");
  if (!topic) return std::unexpected(topic.error());
  auto company = row.optionalText("company");
  if (!company) return std::unexpected(company.error());
  auto project = row.optionalText("project");
  if (!project) return std::unexpected(project.error());
  auto counterpartName = row.optionalText("counterpart_name");
  if (!counterpartName) return std::unexpected(counterpartName.error());
  auto counterpartCompany = row.optionalText("counterpart_company");
  if (!counterpartCompany) return std::unexpected(counterpartCompany.error());
  auto purposes = row.text("purposes");
  if (!purposes) return std::unexpected(purposes.error());
  auto premise = row.text("premise");
  if (!premise) return std::unexpected(premise.error());

  // A null valid_until stays an empty date, meaning no expiry, and is not turned into a date at
  // zero.
  std::optional<platform::Date> validUntilDate;
  if (*validUntil) validUntilDate = platform::dateFromMillisecondsSince1970(**validUntil);

  core::BrainItem item;
  item.id = *id;
  item.kind = *kind;
  // The item's status is worked out from the stored one together with expiry, latest evidence and
  // replacement, so it can differ from the column and can change with `now` alone.
  item.status = core::effectiveStatus(*status, validUntilDate, platform::dateFromMillisecondsSince1970(*lastEvidence),
                                      *isReplaced, now);
  item.statement = std::move(*statement);
  item.reason = std::move(*reason);
  item.topic = std::move(*topic);
  item.scope.appliesTo = *appliesTo;
  item.scope.company = std::move(*company);
  item.scope.project = std::move(*project);
  // A counterpart exists only with a name; a counterpart company stored without one is dropped.
  if (*counterpartName) item.scope.counterpart = core::BrainPerson{std::move(**counterpartName), *counterpartCompany};
  item.purposes = purposesFromText(*purposes);
  item.validUntil = validUntilDate;
  // With 7 sources, moreSources becomes 2 and the 5 newest stay. The count must be taken before
  // the resize, which would otherwise make the difference 0.
  if (sources->size() > kShownSources) {
    item.moreSources = static_cast<std::int64_t>(sources->size() - kShownSources);
    sources->resize(kShownSources);
  }
  item.sources = std::move(*sources);
  item.premise = std::move(*premise);
  return std::optional<core::BrainItem>(std::move(item));
}

// Besides the item's columns the row must hold actor, review_reason and updated_at. An unreadable
// item ends the work before the derived-source query runs.
std::expected<std::optional<BrainEntry>, SqlError> brainEntryFromRow(const Statement& row, platform::Date now,
                                                                    Connection& db,
                                                                    std::vector<core::BrainSourceRef>* allSources) {
  auto item = brainItemFromRow(row, now, db, allSources);
  if (!item) return std::unexpected(item.error());
  if (!*item) return std::optional<BrainEntry>();
  // brainItemFromRow has already read this column successfully, so the empty fallback is not
  // expected to be used.
  const std::string idText = row.text("id").value_or(std::string());
  auto derived = hasDerivedSource(db, idText);
  if (!derived) return std::unexpected(derived.error());
  auto actor = row.text("actor");
  if (!actor) return std::unexpected(actor.error());
  auto reviewReason = row.optionalText("review_reason");
  if (!reviewReason) return std::unexpected(reviewReason.error());
  auto updatedAt = row.int64("updated_at");
  if (!updatedAt) return std::unexpected(updatedAt.error());

  // A derived source outweighs the actor: an item with actor "self" and one derived source is
  // shown as reread, not user. An actor that is neither "self" nor "ai" stays other.
  BrainSaidBy saidBy = BrainSaidBy::other;
  if (*derived) {
    saidBy = BrainSaidBy::reread;
  } else if (*actor == "self") {
    saidBy = BrainSaidBy::user;
  } else if (*actor == "ai") {
    saidBy = BrainSaidBy::ai;
  }
  BrainEntry entry;
  entry.item = std::move(**item);
  entry.updatedAt = platform::dateFromMillisecondsSince1970(*updatedAt);
  if (*reviewReason) entry.reviewReason = core::brainReviewReasonFromRawValue(**reviewReason);
  entry.saidBy = saidBy;
  return std::optional<BrainEntry>(std::move(entry));
}

// None stands both for an id without a row and for a row that cannot be read as an item; a caller
// cannot tell the two apart.
std::expected<std::optional<core::BrainItem>, SqlError> brainItem(Connection& db, const platform::UUID& id,
                                                                 platform::Date now) {
  auto statement = db.prepare("SELECT * FROM brain_items WHERE id = ?", id.text());
  if (!statement) return std::unexpected(statement.error());
  auto ready = statement->step();
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::optional<core::BrainItem>();
  // `statement` still stands on its row here, which brainItemFromRow needs while it runs its own
  // queries.
  return brainItemFromRow(*statement, now, db);
}

// The row and its follow-up queries run inside one read call, on the connection it hands over.
std::expected<std::optional<core::BrainItem>, SqlError> brainItem(const StoreReader& reader, const platform::UUID& id,
                                                                 platform::Date now) {
  return reader.read([&](Connection& db) { return brainItem(db, id, now); });
}

namespace {

// External id to the value in column 1 of `sql` for `service`, the greater
// value winning for a repeated id.
template <class Value, class Read>
std::expected<std::map<std::string, Value>, SqlError> sourceMap(Connection& db, std::string_view sql,
                                                                std::string_view service, Read&& read) {
  // `sql` must have one placeholder, for the service, and select a text id followed by an integer.
  auto statement = db.prepare(sql, service);
  if (!statement) return std::unexpected(statement.error());
  std::map<std::string, Value> values;
  while (true) {
    auto ready = statement->step();
    // A failure partway discards what was gathered, so a caller never takes a partial map for a
    // complete one.
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto externalID = statement->text(0);
    if (!externalID) return std::unexpected(externalID.error());
    auto stored = statement->int64(1);
    if (!stored) return std::unexpected(stored.error());
    const Value value = read(*stored);
    auto [place, isNew] = values.emplace(std::move(*externalID), value);
    // emplace leaves an existing entry as it is, so the greater value has to be stored here.
    // Versions 3, 7 and 5 for one id end as 7 in whatever order the rows arrive, which is why the
    // queries need no ORDER BY.
    if (!isNew) place->second = std::max(place->second, value);
  }
  return values;
}

}  // namespace

// A service without sources gives an empty map, not an error.
std::expected<std::map<std::string, std::int64_t>, SqlError> brainSourceVersions(Connection& db,
                                                                                std::string_view service) {
  return sourceMap<std::int64_t>(db, "SELECT external_id, version FROM brain_sources WHERE service = ?", service,
                                 [](std::int64_t version) { return version; });
}

// For an id stored several times the latest received time is kept, compared after conversion to
// dates.
std::expected<std::map<std::string, platform::Date>, SqlError> brainSourceReceivedTimes(Connection& db,
                                                                                       std::string_view service) {
  return sourceMap<platform::Date>(db, "SELECT external_id, received_at FROM brain_sources WHERE service = ?", service,
                                   platform::dateFromMillisecondsSince1970);
}

}  // namespace nuvaro::store
