/*
 * Gathers the stored data for two kinds of job input, each within one read. embeddingInput takes a
 * session's context and its lines. supersedeInput takes the session's events, then earlier events
 * of other sessions that share an entity with them, then, through chainedEvents, what is linked to
 * either list. Its steps build on each other: the session's last event bounds the candidates, and
 * events plus candidates seed the chain walk.
 */
#include "store/search/job_inputs.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>

#include "store/search/event_rows.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Ids bound per chain walk: a long session's events would pass SQLite's
// limit on the variables of one statement.
constexpr std::size_t kIDsPerStatement = 400;

// A count of 3 gives "(?, ?, ?)".
std::string placeholderList(std::size_t count) {
  std::string list = "(";
  for (std::size_t i = 0; i < count; ++i) list += i == 0 ? "?" : ", ?";
  return list + ")";
}

// The events reached from `listed` along supersede links in both
// directions that are not listed themselves, oldest first. The walk runs
// per slice of ids; what one slice reaches of another is filtered here.
std::expected<std::vector<core::SavedEvent>, SqlError> chainedEvents(Connection& db,
                                                                     const std::vector<std::string>& listed) {
  const std::set<std::string> known(listed.begin(), listed.end());
  std::vector<core::SavedEvent> chained;
  std::set<std::string> seen;
  for (std::size_t start = 0; start < listed.size(); start += kIDsPerStatement) {
    const std::size_t size = std::min(kIDsPerStatement, listed.size() - start);
    const std::string placeholders = placeholderList(size);
    std::vector<SqlArgument> arguments;
    // The placeholder list stands in the SQL twice, as the seed of the walk and in NOT IN, so a
    // full slice of 400 ids binds 800 values.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = start; i < start + size; ++i) arguments.emplace_back(listed[i]);
    }
    // If B replaces A and C replaces B, then listing B reaches A by the first recursive term and C
    // by the second, while NOT IN removes B itself. UNION drops ids already found, so the walk
    // ends even if the links form a loop.
    auto reached = savedEvents(db,
                               "e.id IN (WITH RECURSIVE chain(id) AS (\n  SELECT id FROM events WHERE id IN " +
                                   placeholders +
                                   "\n  UNION SELECT e2.supersedes FROM events e2 JOIN chain c ON e2.id = c.id WHERE "
                                   "e2.supersedes IS NOT NULL\n  UNION SELECT e3.id FROM events e3 JOIN chain c ON "
                                   "e3.supersedes = c.id\n) SELECT id FROM chain) AND e.id NOT IN " +
                                   placeholders,
                               arguments, "e.said_at, e.id");
    if (!reached) return std::unexpected(reached.error());
    for (auto& event : *reached) {
      // NOT IN covers just the ids of its own slice. `known` drops listed events of other slices,
      // and `seen` drops an event that an earlier slice has already reached.
      if (known.contains(event.id) || !seen.insert(event.id).second) continue;
      chained.push_back(std::move(event));
    }
  }
  // Each slice arrives sorted, but the slices are merely appended, so the whole list must be
  // sorted again.
  std::stable_sort(chained.begin(), chained.end(),
                   [](const core::SavedEvent& a, const core::SavedEvent& b) { return a.isBefore(b); });
  return chained;
}

}  // namespace

std::expected<std::optional<EmbeddingInput>, SqlError> embeddingInput(const StoreReader& reader,
                                                                      std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<std::optional<EmbeddingInput>, SqlError> {
    auto session = db.prepare("SELECT started_at, primary_app_name, counterpart, title FROM sessions WHERE id = ?",
                              sessionID);
    if (!session) return std::unexpected(session.error());
    auto context = session->fetchOne([&](Statement& row) -> std::expected<core::EmbeddingWindow::Context, SqlError> {
      auto startedAt = row.int64(0);
      if (!startedAt) return std::unexpected(startedAt.error());
      auto app = row.optionalText(1);
      if (!app) return std::unexpected(app.error());
      auto counterpart = row.optionalText(2);
      if (!counterpart) return std::unexpected(counterpart.error());
      auto title = row.optionalText(3);
      if (!title) return std::unexpected(title.error());
      return core::EmbeddingWindow::Context{std::string(sessionID), platform::dateFromMillisecondsSince1970(*startedAt),
                                            std::move(*app), std::move(*counterpart), std::move(*title)};
    });
    if (!context) return std::unexpected(context.error());
    // An unknown session gives no input, whereas a session without segments gives an input with no
    // lines.
    if (!*context) return std::nullopt;

    auto segments =
        db.prepare("SELECT seq, text FROM transcript_segments WHERE session_id = ? ORDER BY started_at, seq", sessionID);
    if (!segments) return std::unexpected(segments.error());
    auto lines = segments->fetchAll([](Statement& row) -> std::expected<core::EmbeddingWindow::Line, SqlError> {
      auto seq = row.int64(0);
      if (!seq) return std::unexpected(seq.error());
      auto text = row.text(1);
      if (!text) return std::unexpected(text.error());
      return core::EmbeddingWindow::Line{*seq, std::move(*text)};
    });
    if (!lines) return std::unexpected(lines.error());
    return EmbeddingInput{std::move(*lines), std::move(**context)};
  });
}

std::expected<SupersedeInput, SqlError> supersedeInput(const StoreReader& reader, std::string_view sessionID) {
  return reader.read([&](Connection& db) -> std::expected<SupersedeInput, SqlError> {
    SupersedeInput input;
    auto events = savedEvents(db, "e.session_id = ?", {std::string(sessionID)}, "e.said_at, e.id");
    if (!events) return std::unexpected(events.error());
    input.events = std::move(*events);
    // Without events there is no anchor, and calling back() on an empty vector is undefined.
    if (input.events.empty()) return input;

    // The session's latest event by said time, then id. The reference points into `input.events`,
    // which must not change while it is in use.
    const core::SavedEvent& anchor = input.events.back();
    auto saidAt = platform::millisecondsSince1970(anchor.saidAt);
    if (!saidAt) return std::unexpected(SqlError{platform::SqlErrorKind::misuse, 21, "said time out of range"});
    // With an anchor said at 1000 with id "m", another session's event (1000, "k") can be a
    // candidate and (1000, "p") cannot. It must also share an entity, equal in kind and name, with
    // some event of this session. The five arguments follow the placeholders in order. Sorting
    // newest first makes the limit keep the most recent candidates.
    auto candidates = savedEvents(
        db,
        "e.session_id <> ? AND (e.said_at < ? OR (e.said_at = ? AND e.id < ?)) AND EXISTS (\n"
        "  SELECT 1 FROM event_entities c JOIN event_entities n ON n.kind = c.kind AND n.name = c.name\n"
        "  JOIN events ne ON ne.id = n.event_id WHERE c.event_id = e.id AND ne.session_id = ?)",
        {std::string(sessionID), *saidAt, *saidAt, anchor.id, std::string(sessionID)},
        "e.said_at DESC, e.id DESC LIMIT " + std::to_string(kSupersedeCandidateLimit));
    if (!candidates) return std::unexpected(candidates.error());
    input.candidates = std::move(*candidates);

    std::vector<std::string> listed;
    // Both lists go in, so that the walk starts from each of them and `chained` repeats no event
    // of either.
    for (const auto* list : {&input.events, &input.candidates}) {
      for (const core::SavedEvent& event : *list) listed.push_back(event.id);
    }
    auto chained = chainedEvents(db, listed);
    if (!chained) return std::unexpected(chained.error());
    input.chained = std::move(*chained);
    return input;
  });
}

}  // namespace nuvaro::store
