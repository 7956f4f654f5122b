/*
 * Brings a session's stored action items in line with a new enrichment result. The session's rows
 * are read into a working list, each result item either claims a row from it or becomes a new row
 * with a thread, and rows left unclaimed are deleted at the end. Taking a row off the list both
 * stops a second claim and spares it from the deletion. An error returns at once with earlier
 * writes already made, so undoing them is up to the caller's transaction.
 */
#include "store/schema/enriched_action_items.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/normalization.h"
#include "platform/text/trimming.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/schema/json_string_array.h"

namespace nuvaro::store {
namespace {

using platform::SqlError;

// The columns an item is matched on, copied out of the database, with the id that the update or
// delete needs.
struct Candidate {
  std::string id;
  std::string owner;
  std::optional<std::string> ownerSpeakerKey;
  std::string text;
};

// Two absent values are equal, but an absent one differs from a present empty text.
bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || platform::canonicallyEqual(*a, *b);
}

bool matches(const Candidate& candidate, const core::GroundedActionItem& item, std::string_view trimmedItemText) {
  return candidate.owner == core::rawValue(item.owner) &&
         sameOptionalText(candidate.ownerSpeakerKey, item.ownerSpeakerKey) &&
         platform::canonicallyEqual(platform::trimmedWhiteSpace(candidate.text), trimmedItemText);
}

// The due time to store: none when the item has none; an error for an
// instant that has no millisecond count.
std::expected<std::optional<std::int64_t>, StoreWriteError> dueMilliseconds(const core::GroundedActionItem& item) {
  if (!item.dueAt) return std::optional<std::int64_t>();
  auto milliseconds = storedMilliseconds(*item.dueAt);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return std::optional<std::int64_t>(*milliseconds);
}

}  // namespace

// The conflict clause relies on action_item_id being UNIQUE in assistant_threads: a second call
// for the same item inserts nothing and leaves the first thread's id and times as they were.
std::expected<void, platform::SqlError> ensureCommitmentThread(platform::Connection& db, std::string_view itemID,
                                                               std::int64_t nowMilliseconds) {
  return db.run(
      "INSERT INTO assistant_threads (id, kind, action_item_id, created_at, last_activity_at) "
      "VALUES (?, 'commitment', ?, ?, ?) ON CONFLICT (action_item_id) DO NOTHING",
      platform::UUID::random().text(), itemID, nowMilliseconds, nowMilliseconds);
}

std::expected<void, StoreWriteError> saveEnrichedActionItems(platform::Connection& db,
                                                             std::span<const core::GroundedActionItem> items,
                                                             bool theirsWereMade, std::string_view sessionID,
                                                             std::int64_t nowMilliseconds) {
  // With the flag false, rows of other owners never enter the list, so the deletion at the end
  // cannot reach them.
  auto select = db.prepare(
      "SELECT id, owner, owner_speaker_key, text FROM action_items WHERE session_id = ? AND (? OR owner = 'me')",
      sessionID, theirsWereMade);
  if (!select) return std::unexpected(select.error());
  auto read = select->fetchAll([](platform::Statement& row) -> std::expected<Candidate, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto owner = row.text(1);
    if (!owner) return std::unexpected(owner.error());
    auto speakerKey = row.optionalText(2);
    if (!speakerKey) return std::unexpected(speakerKey.error());
    auto text = row.text(3);
    if (!text) return std::unexpected(text.error());
    return Candidate{std::move(*id), std::move(*owner), std::move(*speakerKey), std::move(*text)};
  });
  if (!read) return std::unexpected(read.error());
  std::vector<Candidate> candidates = std::move(*read);

  for (const core::GroundedActionItem& item : items) {
    auto segmentIDs = encodeJSONStringArray(item.segmentIDs);
    if (!segmentIDs) return std::unexpected(StoreWriteError(StoreWriteErrorKind::unwritableJson));
    auto dueAt = dueMilliseconds(item);
    if (!dueAt) return std::unexpected(dueAt.error());
    const std::string_view trimmedText = platform::trimmedWhiteSpace(item.text);

    auto found = std::find_if(candidates.begin(), candidates.end(),
                              [&](const Candidate& candidate) { return matches(candidate, item, trimmedText); });
    if (found != candidates.end()) {
      // An item without a due time overwrites an earlier one with NULL; columns not named here,
      // such as status, keep their values.
      if (auto updated = db.run("UPDATE action_items SET segment_ids = ?, due_text = ?, due_at = ? WHERE id = ?",
                                *segmentIDs, item.dueText, *dueAt, found->id);
          !updated) {
        return std::unexpected(updated.error());
      }
      // Erased only after the update, which still reads found->id. With two equal rows and three
      // equal items, the first two items take one row each and the third is inserted.
      candidates.erase(found);
      continue;
    }

    const std::string id = platform::UUID::random().text();
    // status is not listed, so the column's default 'open' applies. The text is stored untrimmed,
    // which is why matching trims both sides.
    if (auto inserted = db.run(
            "INSERT INTO action_items (id, session_id, text, segment_ids, owner, owner_speaker_key, due_text, due_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            id, sessionID, item.text, *segmentIDs, core::rawValue(item.owner), item.ownerSpeakerKey, item.dueText,
            *dueAt);
        !inserted) {
      return std::unexpected(inserted.error());
    }
    // The row has to exist first, because the thread's action_item_id references it.
    if (auto thread = ensureCommitmentThread(db, id, nowMilliseconds); !thread) return std::unexpected(thread.error());
  }

  // An empty result claims nothing, so every candidate is deleted here.
  for (const Candidate& candidate : candidates) {
    if (auto deleted = db.run("DELETE FROM action_items WHERE id = ?", candidate.id); !deleted) {
      return std::unexpected(deleted.error());
    }
  }
  return {};
}

}  // namespace nuvaro::store
