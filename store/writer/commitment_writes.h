// The user's changes to commitments (snooze, nudge, complete, dismiss) with
// the assistant message that records each, their undo, posting a message to
// a thread, and renaming a counterpart across sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <optional>
#include <string_view>
#include <utility>

#include "core/assistant/assistant_message.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// What the user does to a commitment. `snooze` and `nudge` both keep the
// item open until the date; they differ in the action the message records.
struct CommitmentChange {
  enum class Case { snooze, nudge, complete, dismiss };

  static CommitmentChange snooze(platform::Date until) { return {Case::snooze, until}; }
  static CommitmentChange nudge(platform::Date until) { return {Case::nudge, until}; }
  static CommitmentChange complete() { return {Case::complete, 0}; }
  static CommitmentChange dismiss() { return {Case::dismiss, 0}; }

  Case change = Case::complete;
  platform::Date date = 0;  // meaningful for snooze and nudge only (0 otherwise)
  bool operator==(const CommitmentChange&) const = default;
};

enum class CommitmentChangeErrorKind {
  gone,   // the item, or its commitment thread, does not exist
  write,  // the write failed (see `write`)
};

struct CommitmentChangeError {
  CommitmentChangeErrorKind kind = CommitmentChangeErrorKind::gone;
  std::optional<StoreWriteError> write;

  CommitmentChangeError() = default;
  // Write and database failures convert implicitly, so that transaction
  // bodies can return them.
  CommitmentChangeError(StoreWriteError error) : kind(CommitmentChangeErrorKind::write), write(std::move(error)) {}
  CommitmentChangeError(platform::SqlError error) : CommitmentChangeError(StoreWriteError(std::move(error))) {}
  bool operator==(const CommitmentChangeError&) const = default;
};

// Applies `change` to action item `itemID` (raising its revision, never
// comparing it) and posts the change to the item's commitment thread at
// `now`. Returns the posted message's id. Fails with `gone` when the item or
// its thread is missing, or with the write's failure; nothing is written then.
std::expected<std::string, CommitmentChangeError> changeCommitment(Store& store, std::string_view itemID,
                                                                   const CommitmentChange& change,
                                                                   platform::Date now);

// Undoes the change that message `messageID` recorded, when the item's
// revision is still the one the change left, and posts an undo message at
// `now`. False, with nothing written, for a missing message, a body that is
// no change or is an undo, a thread that is no commitment thread, or a
// revision that moved on. Fails only with the database's or the body's error.
std::expected<bool, StoreWriteError> undoCommitmentChange(Store& store, std::string_view messageID,
                                                          platform::Date now);

// Adds a message to thread `threadID` in a write transaction of its own.
// Returns its id; fails as appendAssistantMessage does.
std::expected<std::string, StoreWriteError> postAssistantMessage(Store& store, std::string_view threadID,
                                                                 core::AssistantMessageRole role,
                                                                 const core::AssistantMessageBody& body,
                                                                 platform::Date at);

enum class CounterpartRenameErrorKind {
  emptyName,  // the new name is empty after trimming (CounterpartNameError)
  database,   // SQLite refused the update (see `sql`)
};

struct CounterpartRenameError {
  CounterpartRenameErrorKind kind = CounterpartRenameErrorKind::emptyName;
  std::optional<platform::SqlError> sql;
  bool operator==(const CounterpartRenameError&) const = default;
};

// Gives every session whose counterpart, trimmed, is `oldName` (trimmed) the
// trimmed `newName`. Returns the number of sessions changed: 0, with nothing
// written, when the trimmed names are the same. Fails with `emptyName` for a
// blank new name, or the database's error.
std::expected<std::int64_t, CounterpartRenameError> renameCounterpart(Store& store, std::string_view oldName,
                                                                      std::string_view newName);

}  // namespace nuvaro::store
