/*
 * Builds and runs the read queries over brain_items: scope candidates, pages from newest to
 * oldest, counts per shown status, one item with its related rows, and known names. Queries are
 * put together as SQL text with named placeholders next to a list of values, and both must use the
 * same names. A page comes either from one sorted scan or from a walk over an order kept in
 * memory, which kept lower-case texts can narrow. The order is built first and the texts from that
 * same order, because they are addressed by position in it. A database error ends the call and is
 * handed back as the unexpected value.
 */
#include "store/reader/brain_reads.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/memory/brain_name.h"
#include "platform/text/trimming.h"
#include "platform/text/utf8.h"
#include "store/reader/sql_arguments.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// A named value bound after preparing: ":name" and its value.
struct NamedValue {
  std::string name;
  // The nullptr_t alternative is there for the IS comparison in candidateStatement, where a person
  // without a company must be bound as NULL.
  std::variant<std::int64_t, std::string, std::nullptr_t> value;
};

// A value whose name the statement does not use (the shown-status
// arguments of a page without a status filter) is left out.
std::expected<void, SqlError> bindNamed(Statement& statement, const std::vector<NamedValue>& values) {
  for (const NamedValue& named : values) {
    // Only this direction is checked. A placeholder with no entry in the list goes unnoticed here,
    // and SQLite reads an unbound parameter as NULL.
    if (!statement.parameterIndex(named.name)) continue;
    auto bound = std::visit([&](const auto& value) { return statement.bind(named.name, value); }, named.value);
    if (!bound) return bound;
  }
  return {};
}

// "(:p0, :p1, …)" for `count` values, "(NULL)" for none.
std::string placeholderList(std::string_view prefix, std::size_t count) {
  // IN (NULL) is valid SQL that is never true, so an empty list matches no row and the surrounding
  // statement keeps its shape.
  if (count == 0) return "(NULL)";
  std::string text = "(";
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) text += ", ";
    // Prefix "c" with count 2 gives "(:c0, :c1)". The numbering has to match the names
    // addNamedTexts makes.
    text += ":" + std::string(prefix) + std::to_string(index);
  }
  return text + ")";
}

// The counterpart of placeholderList: the same prefix and the same count from zero, so texts {"A",
// "B"} under "c" become :c0 = A and :c1 = B. Within one statement each list needs its own prefix,
// or two values would share a name.
void addNamedTexts(std::vector<NamedValue>& values, std::string_view prefix, const std::vector<std::string>& texts) {
  for (std::size_t index = 0; index < texts.size(); ++index) {
    std::string name(":");
    name.append(prefix);
    name.append(std::to_string(index));
    values.push_back({std::move(name), texts[index]});
  }
}

// Whether a row with these confidentiality columns may be shown to a call
// limited to `confidentialFor`.
bool isAllowed(bool isConfidential, const std::optional<std::string>& company,
               const std::optional<std::vector<std::string>>& confidentialFor) {
  // No list means no limit, while an empty list means that no confidential row may be shown. With
  // a list, a confidential row without a company is refused, and the company must match byte for
  // byte. itemConditions states the same rule in SQL, so the two must change together.
  if (!confidentialFor || !isConfidential) return true;
  return company && std::find(confidentialFor->begin(), confidentialFor->end(), *company) != confidentialFor->end();
}

std::expected<bool, SqlError> rowIsAllowed(const Statement& row,
                                           const std::optional<std::vector<std::string>>& confidentialFor) {
  // Without a limit the two columns are not read, so they cannot cause an error either.
  if (!confidentialFor) return true;
  auto isConfidential = row.boolean("is_confidential");
  if (!isConfidential) return std::unexpected(isConfidential.error());
  auto company = row.optionalText("company");
  if (!company) return std::unexpected(company.error());
  return isAllowed(*isConfidential, *company, confidentialFor);
}

// The candidate statement for the stored statuses `statuses`, with its
// named values. Rows come in row order, so the same store always gives the
// same candidates.
std::pair<std::string, std::vector<NamedValue>> candidateStatement(const std::vector<std::string>& statuses,
                                                                   const BrainCandidateMatch& match) {
  std::vector<NamedValue> values;
  addNamedTexts(values, "s", statuses);
  addNamedTexts(values, "c", match.companies);
  addNamedTexts(values, "p", match.projects);
  std::string people;
  for (std::size_t index = 0; index < match.people.size(); ++index) {
    const std::string number = std::to_string(index);
    if (index > 0) people += " OR ";
    // The name is compared with "=" but the company with IS, because "= NULL" is never true. A
    // person given without a company thus matches only rows whose counterpart_company is NULL, not
    // the same name at some company.
    people += "(counterpart_name = :n" + number + " AND counterpart_company IS :nc" + number + ")";
    values.push_back({":n" + number, match.people[index].name});
    if (match.people[index].company) {
      values.push_back({":nc" + number, *match.people[index].company});
    } else {
      values.push_back({":nc" + number, nullptr});
    }
  }
  // "0" is false in SQL, so the counterpart branch of the outer condition stays well formed and
  // matches nothing.
  if (people.empty()) people = "0";
  const std::string companies = placeholderList("c", match.companies.size());
  const std::string stored = "status IN " + placeholderList("s", statuses.size());
  const std::string projects = placeholderList("p", match.projects.size());
  // The same rows, found first through the scope index one kind at a time:
  // with the kinds in one OR the index gives only the statuses, every
  // active item.
  const std::string found = "SELECT rowid FROM brain_items WHERE " + stored + " AND applies_to = ";
  // Each branch fixes one applies_to value, so a row is found by one branch at most and UNION ALL
  // needs no pass to remove duplicates. The same named parameters recur in several branches but
  // are bound once, since SQLite gives equal names one parameter.
  std::string byScope = "rowid IN (" + found + "'global' UNION ALL " + found + "'company' AND company IN " +
                        companies + " UNION ALL " + found + "'project' AND company IN " + companies +
                        " AND project IN " + projects;
  // With no people the whole branch is left out here, while the outer condition keeps its branch
  // with "0".
  if (!match.people.empty()) byScope += " UNION ALL " + found + "'counterpart' AND (" + people + ")";
  byScope += ")";
  // "+" keeps the planner on the row ids found, not the status index.
  std::string sql = "SELECT * FROM brain_items WHERE " + byScope + "\n  AND +" + stored +
                    "\n  AND (applies_to = 'global' OR (applies_to = 'company' AND company IN " + companies +
                    ")\n       OR (applies_to = 'project' AND company IN " + companies + " AND project IN " + projects +
                    ")\n       OR (applies_to = 'counterpart' AND (" + people + ")))\n  AND (is_confidential = 0 OR "
                    "company IN " + companies + ") ORDER BY rowid";
  return {std::move(sql), std::move(values)};
}

// The shown status in SQL (:now and :candidateMs named).
constexpr std::string_view kEffectiveStatusSQL =
    "(CASE\n   WHEN status = 'active' AND valid_until IS NOT NULL AND valid_until < :now THEN 'expired'\n"
    "   WHEN status = 'active' AND EXISTS (SELECT 1 FROM brain_items n WHERE n.supersedes = brain_items.id AND "
    "n.status = 'active'\n                                      AND (n.valid_until IS NULL OR n.valid_until > :now)) "
    "THEN 'superseded'\n   WHEN status IN ('example', 'pending_review') AND :now - last_evidence_at > :candidateMs "
    "THEN 'expired'\n   ELSE status END)";

// Gives quoted SQL literals that go straight into an IN list over the shown status. "all" has no
// list, and the caller must skip the condition for it, as an empty IN list matches nothing in
// SQLite. The grouping has to agree with the one in brainItemCounts, or a filter's count would not
// fit its page.
std::string_view filterStatuses(BrainItemMatch::Filter filter) {
  switch (filter) {
    case BrainItemMatch::Filter::all:
      return "";
    case BrainItemMatch::Filter::active:
      return "'active'";
    case BrainItemMatch::Filter::pending:
      return "'pending_review'";
    case BrainItemMatch::Filter::reference:
      return "'reference', 'example'";
    case BrainItemMatch::Filter::gone:
      return "'expired', 'superseded'";
  }
  // Reached only by a value outside the enumerators above.
  return "";
}

// The space separators and tab, the white space a list term is trimmed of.
bool isTermSpace(char32_t scalar) {
  // Line breaks are not in the set, so a term made of a single newline is still a term after
  // trimming. walkedPage trims with this same test, which keeps its text search and the SQL
  // condition on the same term.
  return scalar == U'\t' || scalar == U' ' || scalar == 0xA0 || scalar == 0x1680 ||
         (scalar >= 0x2000 && scalar <= 0x200A) || scalar == 0x202F || scalar == 0x205F || scalar == 0x3000;
}

// Gives conditions to be joined with AND, and the values they name. The scan, the walk and the
// counts share it, so they agree on which items match. It does not handle match.after or
// match.limit: callers that page must apply those themselves.
std::expected<std::pair<std::vector<std::string>, std::vector<NamedValue>>, SqlError> itemConditions(
    const BrainItemMatch& match, platform::Date now, bool appliesFilter) {
  auto nowMilliseconds = millisecondsArgument(now);
  if (!nowMilliseconds) return std::unexpected(nowMilliseconds.error());
  std::vector<std::string> conditions{"status <> 'forgotten'"};
  // Both values are listed even when no condition uses them; bindNamed drops the ones the finished
  // statement does not name.
  std::vector<NamedValue> values{{":now", *nowMilliseconds}, {":candidateMs", kBrainCandidateMilliseconds}};
  if (match.term) {
    // A term of only white space trims to nothing and adds no condition, so it matches the same
    // items as no term at all.
    const std::string_view term = platform::trimmed(*match.term, isTermSpace);
    if (!term.empty() && hasASCIILetter(term)) {
      // LIKE ignores case for ASCII letters, which is why a term with such letters takes this
      // branch. The ESCAPE clause makes a backslash in the pattern take the next character
      // literally, so pattern and clause belong together.
      values.push_back({":term", likeContainsPattern(term)});
      conditions.push_back(
          "(statement LIKE :term ESCAPE '\\' OR reason LIKE :term ESCAPE '\\' OR topic LIKE :term ESCAPE '\\')");
    } else if (!term.empty()) {
      // The same match as LIKE for a term without ASCII letters, by a byte search.
      values.push_back({":term", std::string(term)});
      conditions.push_back("(instr(statement, :term) > 0 OR instr(reason, :term) > 0 OR instr(topic, :term) > 0)");
    }
  }
  if (match.ids) {
    if (match.ids->empty()) {
      // An empty id list asks for none of the items, unlike an absent one, which sets no limit.
      // The constant "0" makes the whole condition false.
      conditions.push_back("0");
    } else {
      std::string list = "id IN (";
      for (std::size_t index = 0; index < match.ids->size(); ++index) {
        if (index > 0) list += ", ";
        list += ":id" + std::to_string(index);
        values.push_back({":id" + std::to_string(index), (*match.ids)[index].text()});
      }
      conditions.push_back(list + ")");
    }
  }
  if (match.confidentialFor) {
    if (match.confidentialFor->empty()) {
      // The same meaning as in isAllowed: an empty list leaves only rows that are not
      // confidential.
      conditions.push_back("is_confidential = 0");
    } else {
      // A confidential row whose company is NULL makes the IN test NULL rather than true, so it is
      // left out, as isAllowed does.
      std::string list = "(is_confidential = 0 OR company IN (";
      for (std::size_t index = 0; index < match.confidentialFor->size(); ++index) {
        if (index > 0) list += ", ";
        list += ":cf" + std::to_string(index);
      }
      conditions.push_back(list + "))");
      // The names must count up exactly as in the loop above, from :cf0.
      addNamedTexts(values, "cf", *match.confidentialFor);
    }
  }
  if (appliesFilter && match.filter != BrainItemMatch::Filter::all) {
    // The filter works on the computed status, not the stored one. A row stored as active whose
    // valid_until lies before :now counts as expired, so it matches "gone" and not "active". The
    // CASE takes its first true branch, so such a row is expired even when an active item also
    // supersedes it.
    conditions.push_back(std::string(kEffectiveStatusSQL) + " IN (" + std::string(filterStatuses(match.filter)) + ")");
  }
  return std::pair(std::move(conditions), std::move(values));
}

// AND binds tighter than OR, so a condition that contains OR must bring its own parentheses. The
// list from itemConditions is never empty, as it starts with the test for forgotten items, so
// WHERE always has something after it.
std::string joined(const std::vector<std::string>& conditions) {
  std::string text;
  for (const std::string& condition : conditions) {
    if (!text.empty()) text += " AND ";
    text += condition;
  }
  return text;
}

// Lists each name once, in the order it first turns up. Only rows stored as active, example or
// reference count, so a name found only on a pending_review or superseded row is not listed.
std::expected<std::vector<BrainKnownName>, SqlError> knownNamesIn(Connection& db) {
  // In the order of the scope index, which the statement reads alone (no
  // table rows, no sort), so the same store always gives the same list.
  auto statement = db.prepare(
      "SELECT company, project, counterpart_name, counterpart_company FROM brain_items i "
      "WHERE status IN ('active', 'example', 'reference') "
      "ORDER BY status, applies_to, company, project, counterpart_name, counterpart_company");
  if (!statement) return std::unexpected(statement.error());
  std::vector<BrainKnownName> names;
  // Keys: the kind, the name, and the company after a separator (or none).
  std::unordered_set<std::string> seen;
  // One buffer, reused for each key so that a lookup need not start from a new string.
  std::string key;
  auto add = [&](core::BrainAppliesTo kind, const std::string& name, const std::optional<std::string>& company) {
    // The kind leads the key, so a company and a project with the same spelling stay two entries.
    key.assign(1, static_cast<char>('0' + static_cast<int>(kind)));
    key += name;
    if (company) {
      // The separator keeps name "ab" with company "c" apart from name "a" with company "bc". It
      // also keeps a name with an empty company apart from one with none.
      key += '\x1f';
      key += *company;
    }
    if (seen.insert(key).second) names.push_back({kind, name, company});
  };
  std::optional<std::string> previous[4];
  bool first = true;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    std::optional<std::string> columns[4];
    for (int index = 0; index < 4; ++index) {
      auto value = statement->optionalText(index);
      if (!value) return std::unexpected(value.error());
      columns[index] = std::move(*value);
    }
    // Rows of one scope come together; only a new combination can add names.
    if (!first && std::equal(std::begin(columns), std::end(columns), std::begin(previous))) continue;
    first = false;
    // These names refer into columns, so the move into previous has to stay the last step of the
    // loop. A row with company A, project P, person N and person company B adds the companies A
    // and B, project P under A, and counterpart N under B.
    const auto& [company, project, person, personCompany] = columns;
    if (company) add(core::BrainAppliesTo::company, *company, std::nullopt);
    if (personCompany) add(core::BrainAppliesTo::company, *personCompany, std::nullopt);
    // A project is listed only together with its company; a project on a row without one adds
    // nothing.
    if (project && company) add(core::BrainAppliesTo::project, *project, company);
    if (person) add(core::BrainAppliesTo::counterpart, *person, personCompany);
    std::move(std::begin(columns), std::end(columns), std::begin(previous));
  }
  return names;
}

// Finds the stored ways of writing one company by comparing companyKey of each known company name
// with the key of the one given. A null company, or one whose key is empty, gives an empty list;
// without that test, all names with an empty key would count as the same company. Each spelling
// comes once, since the known names hold no repeats.
std::expected<std::vector<std::string>, SqlError> spellingsIn(Connection& db, const std::optional<std::string>& company) {
  if (!company) return std::vector<std::string>();
  const std::string key = core::BrainName::companyKey(*company);
  if (key.empty()) return std::vector<std::string>();
  auto names = knownNamesIn(db);
  if (!names) return std::unexpected(names.error());
  std::vector<std::string> spellings;
  for (const BrainKnownName& name : *names) {
    if (name.kind == core::BrainAppliesTo::company && core::BrainName::companyKey(name.name) == key) {
      spellings.push_back(name.name);
    }
  }
  return spellings;
}

}  // namespace

// Keeps the filter, ids, confidentiality limit and page size, so two matches that differ only in
// search term or page position give equal copies.
BrainItemMatch BrainItemMatch::withoutTermAndPosition() const {
  BrainItemMatch copy = *this;
  copy.term.reset();
  copy.after.reset();
  return copy;
}

// The item this one replaced, offered only while this one is shown as active. replacedIDs holds
// just the related rows that were visible to the call, readable and had an id that parses, so a
// replaced item that was withheld gives nothing here.
std::optional<platform::UUID> BrainEntryDetail::replacedItemID() const {
  if (entry.item.status != core::BrainEffectiveStatus::active || replacedIDs.empty()) return std::nullopt;
  return replacedIDs.front();
}

// For a caller that already holds a connection; the form below opens a read of its own.
std::expected<std::vector<BrainKnownName>, SqlError> brainKnownNames(Connection& db) { return knownNamesIn(db); }

std::expected<std::vector<BrainKnownName>, SqlError> brainKnownNames(const StoreReader& reader) {
  return reader.read([](Connection& db) { return knownNamesIn(db); });
}

std::expected<std::vector<core::BrainItem>, SqlError> brainCandidates(const StoreReader& reader,
                                                                     const BrainCandidateMatch& match,
                                                                     platform::Date now) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<core::BrainItem>, SqlError> {
    // Superseded rows are fetched whether or not the match wants them, because the stored status
    // does not settle the shown one. The test after reading decides.
    auto [sql, values] = candidateStatement({"active", "superseded"}, match);
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bindNamed(*statement, values); !bound) return std::unexpected(bound.error());
    std::vector<core::BrainItem> items;
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto item = brainItemFromRow(*statement, now, db);
      if (!item) return std::unexpected(item.error());
      // There are two levels of failure: an error ends the whole call, while a row that does not
      // give an item is passed over and the rest still come back.
      if (!*item) continue;
      const auto status = (*item)->status;
      // Active items are always kept. A row stored as active can come out as expired, and is then
      // kept only when includeSuperseded is set. Any other status is dropped.
      const bool kept = status == core::BrainEffectiveStatus::active ||
                        (match.includeSuperseded && (status == core::BrainEffectiveStatus::superseded ||
                                                     status == core::BrainEffectiveStatus::expired));
      if (kept) items.push_back(std::move(**item));
    }
    return items;
  });
}

std::expected<std::vector<BrainEntry>, SqlError> brainCandidateEntries(const StoreReader& reader,
                                                                      const BrainCandidateMatch& match,
                                                                      platform::Date now) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<BrainEntry>, SqlError> {
    // The same scope match as brainCandidates, but over rows stored as reference and returned as
    // whole entries. includeSuperseded has no effect here, as candidateStatement does not look at
    // it.
    auto [sql, values] = candidateStatement({"reference"}, match);
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bindNamed(*statement, values); !bound) return std::unexpected(bound.error());
    std::vector<BrainEntry> entries;
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto entry = brainEntryFromRow(*statement, now, db);
      if (!entry) return std::unexpected(entry.error());
      if (*entry) entries.push_back(std::move(**entry));
    }
    return entries;
  });
}

namespace {

// Steps the rows (rowid, updated_at, id) of `statement` onto `ranked` until
// it holds `want` of them.
std::expected<void, SqlError> stepRanked(Statement& statement, std::vector<BrainItemKey>& ranked, std::size_t want) {
  // The count covers what earlier calls left in the vector, so batches add up: with want 51 and 40
  // keys present, at most 11 more are taken. Rows beyond that are not stepped.
  while (ranked.size() < want) {
    auto ready = statement.step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    // The columns are read by position, so each statement passed in must select rowid, updated_at
    // and id in that order.
    auto rowID = statement.int64(0);
    if (!rowID) return std::unexpected(rowID.error());
    auto updatedAt = statement.int64(1);
    if (!updatedAt) return std::unexpected(updatedAt.error());
    auto id = statement.text(2);
    if (!id) return std::unexpected(id.error());
    ranked.push_back({*rowID, *updatedAt, std::move(*id)});
  }
  return {};
}

// The page of the first `limit` of `ranked` (which holds one more when more
// remain), each row read whole after: sorting every matching row whole was
// most of a page's time.
std::expected<BrainItemPage, SqlError> pageOfRanked(Connection& db, const std::vector<BrainItemKey>& ranked,
                                                    std::int64_t limit, platform::Date now) {
  BrainItemPage page;
  // The limit must not be negative, as the cast would turn it into a huge count.
  const auto shown = std::min(ranked.size(), static_cast<std::size_t>(limit));
  // With limit 50 and 51 keys, 50 are shown and the next page starts after ranked[49]; with
  // exactly 50 keys there is no next page. The test for shown > 0 keeps the index from wrapping
  // below zero when the limit is 0.
  if (ranked.size() > shown && shown > 0) page.next = Position{ranked[shown - 1].updatedAt, ranked[shown - 1].id};
  for (std::size_t index = 0; index < shown; ++index) {
    auto row = db.prepare("SELECT * FROM brain_items WHERE rowid = ?", ranked[index].rowID);
    if (!row) return std::unexpected(row.error());
    auto ready = row->step();
    if (!ready) return std::unexpected(ready.error());
    // A row that is gone or does not give an entry leaves a gap, so a page may hold fewer entries
    // than its limit although more follow. Only page.next tells whether the list has ended.
    if (!*ready) continue;
    auto entry = brainEntryFromRow(*row, now, db);
    if (!entry) return std::unexpected(entry.error());
    if (*entry) page.entries.push_back(std::move(**entry));
  }
  return page;
}

// The first `want` items of the page statement over every item.
std::expected<std::vector<BrainItemKey>, SqlError> scannedRanked(Connection& db, const BrainItemMatch& match,
                                                                platform::Date now, std::size_t want) {
  auto built = itemConditions(match, now, true);
  if (!built) return std::unexpected(built.error());
  auto [conditions, values] = std::move(*built);
  if (match.after) {
    // Strictly after the given position in descending order, with the id settling equal times.
    // After (100, "b") come (100, "a") and (99, "z"), but not (100, "c") or (100, "b") itself, so
    // items with equal times are neither repeated nor skipped between pages.
    conditions.push_back("(updated_at < :afterTime OR (updated_at = :afterTime AND id < :afterID))");
    values.push_back({":afterTime", match.after->time});
    values.push_back({":afterID", match.after->tiebreak});
  }
  values.push_back({":limit", static_cast<std::int64_t>(want)});
  // The sort must stay the same as the position condition above and the sort in brainItemOrder,
  // because a page begun on one route may be continued on the other.
  auto statement = db.prepare("SELECT rowid, updated_at, id FROM brain_items WHERE " + joined(conditions) +
                              " ORDER BY updated_at DESC, id DESC LIMIT :limit");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = bindNamed(*statement, values); !bound) return std::unexpected(bound.error());
  std::vector<BrainItemKey> ranked;
  if (auto stepped = stepRanked(*statement, ranked, want); !stepped) return std::unexpected(stepped.error());
  return ranked;
}

// The items a walk of the kept order looks at in one statement, and at
// most before it leaves the page to a scan of every item (a rare term).
constexpr std::size_t kOrderBatch = 256;
// In batches of 256 this allows 16 statements. The limit is tested between batches, not within
// one.
constexpr std::size_t kOrderWalkLimit = 4096;
// The items a page looks at before a term is looked for in the kept texts:
// a common word fills its page within them, so only a rarer one pays for
// reading the texts.
constexpr std::size_t kNearbyWalk = 2 * kOrderBatch;

}  // namespace

std::expected<BrainItemPage, SqlError> brainItemPage(const StoreReader& reader, const BrainItemMatch& match,
                                                     platform::Date now) {
  const std::int64_t limit = clampedLimit(match.limit);
  return reader.read([&](Connection& db) -> std::expected<BrainItemPage, SqlError> {
    // One key more than the page shows is asked for; pageOfRanked uses it only to see that another
    // page exists.
    auto ranked = scannedRanked(db, match, now, static_cast<std::size_t>(limit) + 1);
    if (!ranked) return std::unexpected(ranked.error());
    return pageOfRanked(db, *ranked, limit, now);
  });
}

// Takes a snapshot of the keys of all items that are not forgotten, whatever their shown status or
// confidentiality. The walk tests those conditions later against the live rows, so an item that no
// longer matches is not shown. An item added afterwards is missing until a new order is built.
std::expected<std::shared_ptr<const BrainItemOrder>, SqlError> brainItemOrder(const StoreReader& reader) {
  return reader.read([](Connection& db) -> std::expected<std::shared_ptr<const BrainItemOrder>, SqlError> {
    // Sorted here rather than by the statement, a few times faster without
    // an index of the order: by time, then id as SQLite compares texts
    // (bytes, as unsigned char compares them).
    auto statement = db.prepare("SELECT rowid, updated_at, id FROM brain_items WHERE status <> 'forgotten'");
    if (!statement) return std::unexpected(statement.error());
    auto order = std::make_shared<BrainItemOrder>();
    // The largest possible count makes stepRanked read to the end.
    if (auto stepped = stepRanked(*statement, order->items, std::numeric_limits<std::size_t>::max()); !stepped) {
      return std::unexpected(stepped.error());
    }
    std::sort(order->items.begin(), order->items.end(), [](const BrainItemKey& a, const BrainItemKey& b) {
      // For example (200, "a"), (100, "b"), (100, "a"). walkedPage relies on exactly this order,
      // both to find its start by binary search and to join its batches.
      return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.id > b.id;
    });
    return std::shared_ptr<const BrainItemOrder>(std::move(order));
  });
}

// Folds only A to Z, as SQLite's LIKE does by default; bytes of other letters stay as they are.
// brainItemTexts folds the stored texts the same way, so a plain byte comparison ignores ASCII
// case.
std::string BrainItemTexts::folded(std::string_view term) {
  std::string text(term);
  for (char& byte : text) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return text;
}

// Answers per position in the order, and errs towards true: true means the item has to be checked
// by the statement, false that it can be passed over. The term must already be folded and must not
// be empty.
std::vector<bool> BrainItemTexts::mayHold(std::string_view foldedTerm) const {
  std::vector<bool> holds(places_.size(), false);
  // Items marked unsure, such as those with malformed UTF-8, count as holders from the start,
  // since their bytes may not tell what LIKE would match.
  for (std::size_t index = 0; index < places_.size(); ++index) holds[index] = places_[index].unsure;
  // A byte search: LIKE and instr find a term only where its bytes are.
  const std::boyer_moore_horspool_searcher searcher(foldedTerm.begin(), foldedTerm.end());
  const std::string_view all(texts_);
  for (auto at = all.begin();;) {
    const auto [found, end] = searcher(at, all.end());
    if (found == all.end()) break;
    const auto offset = static_cast<std::uint32_t>(found - all.begin());
    // The item whose texts hold the match's start.
    auto item = std::ranges::upper_bound(starts_, offset, {}, &std::pair<std::uint32_t, std::uint32_t>::first);
    if (item != starts_.begin()) {
      const std::uint32_t place = std::prev(item)->second;
      holds[place] = true;
      // The rest of that item's texts need no search.
      at = all.begin() + places_[place].end;
      // Moves on by at least one byte, so that the loop ends even if the recorded end does not lie
      // past the match.
      if (at <= found) at = found + 1;
    } else {
      at = found + 1;
    }
  }
  return holds;
}

std::expected<std::shared_ptr<const BrainItemTexts>, SqlError> brainItemTexts(const StoreReader& reader,
                                                                           const BrainItemOrder& order) {
  // The rows are read by row id and found in the order's places.
  std::vector<std::pair<std::int64_t, std::size_t>> place;
  place.reserve(order.items.size());
  for (std::size_t index = 0; index < order.items.size(); ++index) place.emplace_back(order.items[index].rowID, index);
  std::ranges::sort(place);
  return reader.read([&](Connection& db) -> std::expected<std::shared_ptr<const BrainItemTexts>, SqlError> {
    auto statement = db.prepare(
        "SELECT rowid, CAST(statement AS TEXT), CAST(reason AS TEXT), CAST(topic AS TEXT) FROM brain_items WHERE "
        "status <> 'forgotten'");
    if (!statement) return std::unexpected(statement.error());
    auto texts = std::make_shared<BrainItemTexts>();
    // One place for each item of the order, so both have the same size and index. An item whose
    // row is not met below keeps the default place.
    texts->places_.assign(order.items.size(), BrainItemTexts::Place{});
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto rowID = statement->int64(0);
      if (!rowID) return std::unexpected(rowID.error());
      auto found = std::ranges::lower_bound(place, std::pair(*rowID, std::size_t{0}));
      // The search starts from index 0, the smallest second value, so it lands on the pair with
      // this row id if there is one. A row added after the order was taken has no position and is
      // passed over.
      if (found == place.end() || found->first != *rowID) continue;
      std::string& all = texts->texts_;
      const std::size_t start = all.size();
      bool wellFormed = true;
      for (int column = 1; column <= 3; ++column) {
        auto value = statement->optionalTextView(column);
        if (!value) return std::unexpected(value.error());
        // A NULL text adds nothing, not even the separator byte.
        if (!*value) continue;
        wellFormed = wellFormed && platform::isValidUtf8(**value);
        // Grown by a quarter at a time: the texts are most of what is kept.
        if (all.capacity() - all.size() <= (*value)->size()) all.reserve(all.size() + (*value)->size() + all.size() / 4 + 64);
        // The comparison above uses <= so that the closing zero byte also fits without growing the
        // string again.
        all.append(**value);
        // Apart, so that no term is found across two texts' ends.
        all.push_back('\0');
      }
      // Runs only over what this row appended, since earlier rows are already folded.
      for (std::size_t at = start; at < all.size(); ++at) {
        if (all[at] >= 'A' && all[at] <= 'Z') all[at] = static_cast<char>(all[at] - 'A' + 'a');
      }
      // Past what a place can say: looked at whatever the term.
      if (texts->texts_.size() > std::numeric_limits<std::uint32_t>::max()) continue;
      // The end lies one past the last separator. With start 10 and the texts "Ab", NULL and "c",
      // the bytes are "ab", zero, "c", zero, so the end is 15.
      texts->places_[found->second] = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(all.size()),
                                       !wellFormed};
      texts->starts_.emplace_back(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(found->second));
    }
    return std::shared_ptr<const BrainItemTexts>(std::move(texts));
  });
}

namespace {

// The page walked in the kept order (see brainItemPage); after `walkLimit`
// items without the page filled, none, or with `scanAfter` the page as
// a scan of every item gives it.
std::expected<std::optional<BrainItemPage>, SqlError> walkedPage(const StoreReader& reader, const BrainItemMatch& match,
                                                                platform::Date now, const BrainItemOrder& order,
                                                                const BrainItemTexts* texts, std::size_t walkLimit,
                                                                bool scanAfter) {
  using Walked = std::expected<std::optional<BrainItemPage>, SqlError>;
  // Wraps a finished page into the optional result, leaving the empty optional to mean that the
  // walk gave up.
  auto asWalked = [](std::expected<BrainItemPage, SqlError> page) -> Walked {
    if (!page) return std::unexpected(page.error());
    return std::optional<BrainItemPage>(std::move(*page));
  };
  auto built = itemConditions(match, now, true);
  if (!built) return std::unexpected(built.error());
  const auto& [conditions, values] = *built;
  const std::int64_t limit = clampedLimit(match.limit);
  const std::size_t want = static_cast<std::size_t>(limit) + 1;
  // The walk starts after the previous page's last item.
  auto next = order.items.begin();
  if (match.after) {
    // True for each key at or before the previous page's last item, so next becomes the first key
    // strictly after it. With (200, "x"), (100, "b") and (100, "a") after position (100, "b"),
    // that is (100, "a"). It works from the values alone, so the previous item need not still be
    // in the order.
    next = std::partition_point(order.items.begin(), order.items.end(), [&](const BrainItemKey& key) {
      return key.updatedAt > match.after->time || (key.updatedAt == match.after->time && key.id >= match.after->tiebreak);
    });
  }
  // Which items may hold the trimmed term the page's condition looks for,
  // when the texts can tell.
  std::optional<std::vector<bool>> holders;
  // Texts of another size than the order are ignored and the plain walk is used. Equal size does
  // not prove a match, so the caller must pass texts built from this very order.
  if (texts && texts->size() == order.items.size() && match.term) {
    const std::string_view trimmedTerm = platform::trimmed(*match.term, isTermSpace);
    if (!trimmedTerm.empty()) holders = texts->mayHold(BrainItemTexts::folded(trimmedTerm));
  }
  return reader.read([&](Connection& db) -> Walked {
    std::vector<BrainItemKey> ranked;
    if (holders) {
      // Only the items that may hold the term, a batch at a time in the
      // kept order; the statement decides, with every condition.
      while (ranked.size() < want && next != order.items.end()) {
        std::vector<NamedValue> batchValues = values;
        std::string list;
        std::size_t batch = 0;
        // Only possible holders count towards the 256, so one batch may reach far along the order.
        for (; next != order.items.end() && batch < kOrderBatch; ++next) {
          if (!(*holders)[static_cast<std::size_t>(next - order.items.begin())]) continue;
          list += (batch == 0 ? ":b" : ", :b") + std::to_string(batch);
          batchValues.push_back({":b" + std::to_string(batch), next->rowID});
          ++batch;
        }
        // No holders are left up to the end of the order, so the keys found so far are the whole
        // result.
        if (batch == 0) break;
        auto statement = db.prepare("SELECT rowid, updated_at, id FROM brain_items WHERE " + joined(conditions) +
                                    " AND rowid IN (" + list + ") ORDER BY updated_at DESC, id DESC");
        if (!statement) return std::unexpected(statement.error());
        if (auto bound = bindNamed(*statement, batchValues); !bound) return std::unexpected(bound.error());
        if (auto stepped = stepRanked(*statement, ranked, want); !stepped) return std::unexpected(stepped.error());
      }
      return asWalked(pageOfRanked(db, ranked, limit, now));
    }
    std::size_t walked = 0;
    // Batch by batch in the kept order, each batch's hits in the same order:
    // together, the first hits of the order.
    while (ranked.size() < want && next != order.items.end()) {
      // Tested before each batch: with a limit of 4096 the walk gives up when it would start its
      // 17th batch. The scan then begins again from match.after and does not use the keys the walk
      // has gathered.
      if (walked >= walkLimit) {
        if (!scanAfter) return std::optional<BrainItemPage>();
        auto scanned = scannedRanked(db, match, now, want);
        if (!scanned) return std::unexpected(scanned.error());
        return asWalked(pageOfRanked(db, *scanned, limit, now));
      }
      // The last batch may be short: an order of 300 items is read as 256 and then 44.
      const auto batch = static_cast<std::size_t>(std::min<std::ptrdiff_t>(kOrderBatch, order.items.end() - next));
      // A fresh copy for each batch, because the :b names start again from 0 and must not pile up.
      std::vector<NamedValue> batchValues = values;
      std::string list;
      for (std::size_t index = 0; index < batch; ++index) {
        list += (index == 0 ? ":b" : ", :b") + std::to_string(index);
        batchValues.push_back({":b" + std::to_string(index), next[static_cast<std::ptrdiff_t>(index)].rowID});
      }
      // The list of row ids does not set the order of the result, so each batch sorts its own
      // hits. All keys of a batch come before those of the next, so appending keeps the whole in
      // order.
      auto statement = db.prepare("SELECT rowid, updated_at, id FROM brain_items WHERE " + joined(conditions) +
                                  " AND rowid IN (" + list + ") ORDER BY updated_at DESC, id DESC");
      if (!statement) return std::unexpected(statement.error());
      if (auto bound = bindNamed(*statement, batchValues); !bound) return std::unexpected(bound.error());
      if (auto stepped = stepRanked(*statement, ranked, want); !stepped) return std::unexpected(stepped.error());
      // Moves on only after the list is built, as the loop above indexes from next.
      next += static_cast<std::ptrdiff_t>(batch);
      walked += batch;
    }
    return asWalked(pageOfRanked(db, ranked, limit, now));
  });
}

}  // namespace

std::expected<BrainItemPage, SqlError> brainItemPage(const StoreReader& reader, const BrainItemMatch& match,
                                                     platform::Date now, const BrainItemOrder& order,
                                                     const BrainItemTexts* texts) {
  auto page = walkedPage(reader, match, now, order, texts, kOrderWalkLimit, true);
  if (!page) return std::unexpected(page.error());
  // With scanAfter set, walkedPage gives either an error or a page and never the empty optional,
  // which is why the value can be taken without a test.
  return std::move(**page);
}

std::expected<std::optional<BrainItemPage>, SqlError> brainItemPageNearby(const StoreReader& reader,
                                                                         const BrainItemMatch& match,
                                                                         platform::Date now,
                                                                         const BrainItemOrder& order) {
  // Looks at no more than 512 items and uses no kept texts. An empty optional means the page was
  // not settled within them, not that nothing matches; an order of 512 items or fewer always gives
  // a page.
  return walkedPage(reader, match, now, order, nullptr, kNearbyWalk, false);
}

std::expected<std::map<BrainItemMatch::Filter, std::int64_t>, SqlError> brainItemCounts(const StoreReader& reader,
                                                                                       const BrainItemMatch& match,
                                                                                       platform::Date now) {
  // Leaves the status filter out, so every group is counted whatever match.filter says. The page
  // position and limit play no part either.
  auto built = itemConditions(match, now, false);
  if (!built) return std::unexpected(built.error());
  const auto& [conditions, values] = *built;
  const std::string sql = "SELECT " + std::string(kEffectiveStatusSQL) +
                          " AS effective, COUNT(*) AS n FROM brain_items WHERE " + joined(conditions) +
                          " GROUP BY effective";
  return reader.read([&](Connection& db) -> std::expected<std::map<BrainItemMatch::Filter, std::int64_t>, SqlError> {
    std::map<BrainItemMatch::Filter, std::int64_t> counts;
    // Filters without rows would be missing from the grouped result, so each starts at zero.
    for (const auto& [filter, text] : kBrainItemMatchFilterRawValues) counts[filter] = 0;
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    if (auto bound = bindNamed(*statement, values); !bound) return std::unexpected(bound.error());
    while (true) {
      auto ready = statement->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto effective = statement->text(0);
      if (!effective) return std::unexpected(effective.error());
      auto count = statement->int64(1);
      if (!count) return std::unexpected(count.error());
      // "all" takes every group, also one that none of the branches below names. With 3 active, 1
      // example, 2 reference and 4 expired rows, all is 10, active 3, reference 3, gone 4 and
      // pending 0.
      counts[BrainItemMatch::Filter::all] += *count;
      if (*effective == "active") {
        counts[BrainItemMatch::Filter::active] += *count;
      } else if (*effective == "pending_review") {
        counts[BrainItemMatch::Filter::pending] += *count;
      } else if (*effective == "reference" || *effective == "example") {
        counts[BrainItemMatch::Filter::reference] += *count;
      } else if (*effective == "expired" || *effective == "superseded") {
        counts[BrainItemMatch::Filter::gone] += *count;
      }
    }
    return counts;
  });
}

// Gives an empty optional alike for an unknown id, a forgotten item, one the call may not see and
// one that does not give an entry, so a caller cannot tell these apart.
std::expected<std::optional<BrainEntryDetail>, SqlError> brainEntryDetail(
    Connection& db, const platform::UUID& id, platform::Date now,
    const std::optional<std::vector<std::string>>& confidentialFor) {
  const std::string idText = id.text();
  auto statement = db.prepare("SELECT * FROM brain_items WHERE id = ? AND status <> 'forgotten'", idText);
  if (!statement) return std::unexpected(statement.error());
  auto ready = statement->step();
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::optional<BrainEntryDetail>();
  // Tested before the entry is read, so a hidden item gives nothing and no related row is looked
  // at.
  auto allowed = rowIsAllowed(*statement, confidentialFor);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) return std::optional<BrainEntryDetail>();
  BrainEntryDetail detail;
  auto entry = brainEntryFromRow(*statement, now, db, &detail.sources);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return std::optional<BrainEntryDetail>();
  detail.entry = std::move(**entry);

  // Related rows: shown when visible to the call and readable as items;
  // the visible-but-hidden ones are counted as withheld.
  auto related = [&](std::string_view sql, auto&& keep) -> std::expected<void, SqlError> {
    auto rows = db.prepare(sql, idText);
    if (!rows) return std::unexpected(rows.error());
    while (true) {
      auto more = rows->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      auto visible = rowIsAllowed(*rows, confidentialFor);
      if (!visible) return std::unexpected(visible.error());
      if (!*visible) {
        ++detail.withheld;
        continue;
      }
      auto item = brainItemFromRow(*rows, now, db);
      if (!item) return std::unexpected(item.error());
      if (!*item) continue;
      auto statementText = rows->text("statement");
      if (!statementText) return std::unexpected(statementText.error());
      auto relatedID = rows->text("id");
      if (!relatedID) return std::unexpected(relatedID.error());
      keep(std::move(*statementText), *relatedID);
    }
  };
  // In the join, n is this item and o the one its supersedes column names.
  auto replaced = related(
      "SELECT o.* FROM brain_items o JOIN brain_items n ON n.supersedes = o.id WHERE n.id = ? AND o.status <> "
      "'forgotten'",
      [&](std::string statementText, const std::string& relatedID) {
        detail.replaced.push_back(std::move(statementText));
        // The text is kept even when the id does not parse, so replaced can be longer than
        // replacedIDs and the two must not be paired by index.
        if (auto parsed = platform::UUID::parse(relatedID)) detail.replacedIDs.push_back(*parsed);
      });
  if (!replaced) return std::unexpected(replaced.error());
  // The opposite direction: items whose supersedes names this one, the most recently updated
  // first.
  auto replacing = related(
      "SELECT * FROM brain_items WHERE supersedes = ? AND status <> 'forgotten' ORDER BY updated_at DESC",
      [&](std::string statementText, const std::string&) { detail.replacedBy.push_back(std::move(statementText)); });
  if (!replacing) return std::unexpected(replacing.error());
  return std::optional<BrainEntryDetail>(std::move(detail));
}

std::expected<std::optional<BrainEntryDetail>, SqlError> brainEntryDetail(
    const StoreReader& reader, const platform::UUID& id, platform::Date now,
    const std::optional<std::vector<std::string>>& confidentialFor) {
  // The item and its related rows are fetched within a single read.
  return reader.read([&](Connection& db) { return brainEntryDetail(db, id, now, confidentialFor); });
}

// Counts the other items that share a fingerprint with one of the given ids, leaving out the given
// ones and those already forgotten. If A, B and C share a fingerprint and C is forgotten, asking
// for A gives 1. DISTINCT is needed because an item can join to several of the ids.
std::expected<std::int64_t, SqlError> brainForgetCount(const StoreReader& reader,
                                                       const std::vector<platform::UUID>& ids) {
  if (ids.empty()) return 0;
  std::string placeholders;
  for (std::size_t index = 0; index < ids.size(); ++index) placeholders += index == 0 ? "?" : ",?";
  const std::string sql =
      "SELECT COUNT(DISTINCT o.id) FROM brain_items o JOIN brain_items i ON i.fingerprint = o.fingerprint\n"
      "WHERE i.id IN (" + placeholders + ") AND o.id NOT IN (" + placeholders + ") AND o.status <> 'forgotten'";
  return reader.read([&](Connection& db) -> std::expected<std::int64_t, SqlError> {
    auto statement = db.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    int index = 0;
    // The id list stands in the SQL twice, once for IN and once for NOT IN, so all ids are bound
    // twice in the same order. Three ids fill positions 1 to 3 and then 4 to 6.
    for (int round = 0; round < 2; ++round) {
      for (const platform::UUID& id : ids) {
        if (auto bound = statement->bind(++index, id.text()); !bound) return std::unexpected(bound.error());
      }
    }
    auto count = statement->fetchOne([](Statement& row) { return row.int64(0); });
    if (!count) return std::unexpected(count.error());
    return count->value_or(0);
  });
}

std::expected<std::vector<std::string>, SqlError> brainCompanySpellings(const StoreReader& reader,
                                                                       const std::optional<std::string>& company) {
  // spellingsIn makes the same test; doing it here as well spares a read that would find nothing.
  if (!company || core::BrainName::companyKey(*company).empty()) return std::vector<std::string>();
  return reader.read([&](Connection& db) { return spellingsIn(db, company); });
}

}  // namespace nuvaro::store
