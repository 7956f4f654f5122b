/*
 * Writes a commitment's new state to its action item and, in the same transaction, appends a
 * message that holds both the previous state and the item's new revision. Undo works from that
 * message alone: it restores the previous state only while the item still has the recorded
 * revision. Posting a message and renaming a counterpart are separate writes that share only the
 * store's transaction.
 */
#include "store/writer/commitment_writes.h"

#include <optional>

#include "core/notes/note_text_rules.h"
#include "platform/text/normalization.h"
#include "store/schema/assistant_message_append.h"

namespace nuvaro::store {
namespace {

using core::AssistantChange;
using core::AssistantMessageBody;
using core::AssistantMessageRole;
using platform::Connection;
using platform::SqlError;

// The state a change leaves the item in, and the action its message records.
struct ChangedState {
  core::ActionStatus status;
  // None for complete and dismiss, which therefore clears any date the item was snoozed to.
  std::optional<platform::Date> snoozedUntil;
  AssistantChange::Action action;
};

// Maps the request to values without reading the item, so a change applies from any earlier
// status. The date of a complete or dismiss request is ignored. Dismiss leaves the switch and is
// served by the final return, so every path returns a value.
ChangedState changedState(const CommitmentChange& change) {
  switch (change.change) {
    case CommitmentChange::Case::snooze:
      return {core::ActionStatus::open, change.date, AssistantChange::Action::snooze};
    case CommitmentChange::Case::nudge:
      return {core::ActionStatus::open, change.date, AssistantChange::Action::nudge};
    case CommitmentChange::Case::complete:
      return {core::ActionStatus::done, std::nullopt, AssistantChange::Action::complete};
    case CommitmentChange::Case::dismiss:
      break;
  }
  return {core::ActionStatus::dismissed, std::nullopt, AssistantChange::Action::dismiss};
}

// An optional date in stored milliseconds (none stays none).
std::expected<std::optional<std::int64_t>, StoreWriteError> storedOptionalMilliseconds(
    const std::optional<platform::Date>& date) {
  // No date is a success holding an empty optional, which binds as NULL; only a date that is
  // present can fail to convert.
  if (!date) return std::optional<std::int64_t>();
  auto milliseconds = storedMilliseconds(*date);
  if (!milliseconds) return std::unexpected(milliseconds.error());
  return std::optional(*milliseconds);
}

std::optional<platform::Date> dateFromOptionalMilliseconds(const std::optional<std::int64_t>& milliseconds) {
  if (!milliseconds) return std::nullopt;
  return platform::dateFromMillisecondsSince1970(*milliseconds);
}

// The item's state and thread as the change reads them.
struct CommitmentRow {
  std::string status;
  std::optional<std::int64_t> snoozedUntil;
  // The value before the change; the change stores it plus one.
  std::int64_t revision = 0;
  std::string threadID;
};

// Reads columns by position, so it must follow the SELECT list in changeCommitment: status,
// snoozed_until, revision, thread id.
std::expected<CommitmentRow, SqlError> commitmentRow(platform::Statement& row) {
  auto status = row.text(0);
  if (!status) return std::unexpected(status.error());
  auto snoozedUntil = row.optionalInt64(1);
  if (!snoozedUntil) return std::unexpected(snoozedUntil.error());
  auto revision = row.int64(2);
  if (!revision) return std::unexpected(revision.error());
  auto thread = row.text(3);
  if (!thread) return std::unexpected(thread.error());
  return CommitmentRow{std::move(*status), *snoozedUntil, *revision, std::move(*thread)};
}

// The message an undo reads back.
struct ChangeMessageRow {
  std::string body;
  std::string threadID;
  // None when the message's thread belongs to no action item; undo then declines.
  std::optional<std::string> itemID;
};

// Bound by position to the SELECT in undoCommitmentChange: body, thread id, action item id.
std::expected<ChangeMessageRow, SqlError> changeMessageRow(platform::Statement& row) {
  auto body = row.text(0);
  if (!body) return std::unexpected(body.error());
  auto thread = row.text(1);
  if (!thread) return std::unexpected(thread.error());
  auto item = row.optionalText(2);
  if (!item) return std::unexpected(item.error());
  return ChangeMessageRow{std::move(*body), std::move(*thread), std::move(*item)};
}

}  // namespace

std::expected<std::string, CommitmentChangeError> changeCommitment(Store& store, std::string_view itemID,
                                                                   const CommitmentChange& change,
                                                                   platform::Date now) {
  const ChangedState changed = changedState(change);
  auto snoozedUntil = storedOptionalMilliseconds(changed.snoozedUntil);
  if (!snoozedUntil) return std::unexpected(snoozedUntil.error());
  return store.write([&](Connection& db) -> std::expected<std::string, CommitmentChangeError> {
    // The inner join finds no row both when the item is missing and when it has no thread, which
    // is why the two end in the same error.
    auto select = db.prepare(
        "SELECT a.status, a.snoozed_until, a.revision, t.id AS thread FROM action_items a\n"
        "JOIN assistant_threads t ON t.action_item_id = a.id WHERE a.id = ?",
        itemID);
    if (!select) return std::unexpected(select.error());
    auto row = select->fetchOne(commitmentRow);
    if (!row) return std::unexpected(row.error());
    // A default-made error has the kind `gone`.
    if (!*row) return std::unexpected(CommitmentChangeError());
    const CommitmentRow& before = **row;

    // The revision is read and raised inside one write transaction, so the number stored in the
    // item and the one put in the message are the same.
    const std::int64_t revision = before.revision + 1;
    if (auto updated = db.run("UPDATE action_items SET status = ?, snoozed_until = ?, revision = ? WHERE id = ?",
                              core::rawValue(changed.status), *snoozedUntil, revision, itemID);
        !updated) {
      return std::unexpected(updated.error());
    }
    // Completing an open, unsnoozed item at revision 4 records complete, no date, previous status
    // open, no previous date and revision 5. A stored status that is not recognised is recorded as
    // open, and that is what an undo would restore.
    const AssistantChange recorded{changed.action, changed.snoozedUntil,
                                   core::actionStatusFromRawValue(before.status).value_or(core::ActionStatus::open),
                                   dateFromOptionalMilliseconds(before.snoozedUntil), revision};
    auto message = appendAssistantMessage(db, before.threadID, AssistantMessageRole::nuvaro,
                                          AssistantMessageBody{AssistantMessageBody::Changed{recorded}}, now);
    if (!message) return std::unexpected(message.error());
    return std::move(*message);
  });
}

// Every check that returns false comes before the first write or after an UPDATE that matched no
// row, so false means that nothing changed.
std::expected<bool, StoreWriteError> undoCommitmentChange(Store& store, std::string_view messageID,
                                                          platform::Date now) {
  return store.write([&](Connection& db) -> std::expected<bool, StoreWriteError> {
    auto select = db.prepare(
        "SELECT m.body, m.thread_id, t.action_item_id FROM assistant_messages m JOIN assistant_threads t ON t.id = "
        "m.thread_id\nWHERE m.id = ?",
        messageID);
    if (!select) return std::unexpected(select.error());
    auto row = select->fetchOne(changeMessageRow);
    if (!row) return std::unexpected(row.error());
    if (!*row) return false;
    const auto body = AssistantMessageBody::fromJsonText((*row)->body);
    const auto* changedBody = body ? std::get_if<AssistantMessageBody::Changed>(&body->value) : nullptr;
    // An undo message also has a Changed body, so its action must be tested too; otherwise an undo
    // could itself be undone.
    if (changedBody == nullptr || changedBody->change.action == AssistantChange::Action::undo) return false;
    if (!(*row)->itemID) return false;
    const AssistantChange& undone = changedBody->change;

    auto previousSnoozedUntil = storedOptionalMilliseconds(undone.previousSnoozedUntil);
    if (!previousSnoozedUntil) return std::unexpected(previousSnoozedUntil.error());
    // The revision in the WHERE clause is the test and the write in one. A change that left
    // revision 5 is undone only while the item is at 5, which moves it to 6; a later change, or a
    // second undo of the same message, finds no match.
    if (auto restored = db.run(
            "UPDATE action_items SET status = ?, snoozed_until = ?, revision = revision + 1 WHERE id = ? AND "
            "revision = ?",
            core::rawValue(undone.previousStatus), *previousSnoozedUntil, *(*row)->itemID, undone.revision);
        !restored) {
      return std::unexpected(restored.error());
    }
    // Read directly after the UPDATE, because the message append below runs statements of its own
    // that would replace the count.
    if (db.changes() == 0) return false;

    // The restored date fills both date places, as the state after the undo is the state before
    // the change. The revision repeats the SQL's increment: 5 recorded gives 6 here and in the
    // item.
    const AssistantChange undo{AssistantChange::Action::undo, undone.previousSnoozedUntil, undone.previousStatus,
                               undone.previousSnoozedUntil, undone.revision + 1};
    auto message = appendAssistantMessage(db, (*row)->threadID, AssistantMessageRole::nuvaro,
                                          AssistantMessageBody{AssistantMessageBody::Changed{undo}}, now);
    if (!message) return std::unexpected(message.error());
    return true;
  });
}

std::expected<std::string, StoreWriteError> postAssistantMessage(Store& store, std::string_view threadID,
                                                                 AssistantMessageRole role,
                                                                 const AssistantMessageBody& body, platform::Date at) {
  return store.write(
      [&](Connection& db) -> std::expected<std::string, StoreWriteError> {
        return appendAssistantMessage(db, threadID, role, body, at);
      });
}

std::expected<std::int64_t, CounterpartRenameError> renameCounterpart(Store& store, std::string_view oldName,
                                                                      std::string_view newName) {
  const std::string_view oldTrimmed = core::trimmedWhiteSpaceAndLineBreaks(oldName);
  const std::string_view newTrimmed = core::trimmedWhiteSpaceAndLineBreaks(newName);
  // Tested before the comparison, so a blank new name is an error even when the old name is blank
  // as well.
  if (newTrimmed.empty()) return std::unexpected(CounterpartRenameError{});
  // Canonical equality treats a precomposed é and an e with a combining accent as the same name,
  // so such a rename returns 0 without opening a transaction.
  if (platform::canonicallyEqual(newTrimmed, oldTrimmed)) return 0;
  auto changed = store.write([&](Connection& db) -> std::expected<std::int64_t, SqlError> {
    // SQLite's TRIM removes only spaces by default, so the ideographic space, tab, line feed and
    // carriage return are listed. A NULL counterpart stays NULL through TRIM and never matches,
    // not even for a blank old name.
    if (auto updated = db.run(
            "UPDATE sessions SET counterpart = ? WHERE TRIM(counterpart, ' ' || char(12288) || char(9) || char(10) || "
            "char(13)) = ?",
            newTrimmed, oldTrimmed);
        !updated) {
      return std::unexpected(updated.error());
    }
    return db.changes();
  });
  if (!changed) return std::unexpected(CounterpartRenameError{CounterpartRenameErrorKind::database, changed.error()});
  return *changed;
}

}  // namespace nuvaro::store
