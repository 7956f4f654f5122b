// A copy made from one table's texts in the order of the rows' integer keys,
// kept by a caller from one call to the next and brought up to date from the
// rows added since, for tables whose writers never change a row's text in
// place and give a new row a key above every key there is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"

namespace nuvaro::store {

// The statements a kept copy is read with, each of fixed text.
struct KeptRowStatements {
  std::string_view lastRow;    // the id and text of the row at the key bound: "SELECT id, text … WHERE key = ?"
  std::string_view rowsAfter;  // "SELECT key, id, text … WHERE key > ? ORDER BY key"
  std::string_view everyRow;   // "SELECT key, id, text … ORDER BY key"
};

// What a copy is made from: the key, id and text of every row. How a change
// is told: the row at the last key read is looked up by its key; while it is
// there with the same id and text, rows read since are as they were or gone
// (a text is never changed in place) and every new row lies above it, so
// only those are read; otherwise the whole table is read again. A row gone
// stays in the copy, which only adds a candidate that its caller tests
// against the row's text.
//
// `Copy` takes `add(key, text)` with keys ascending, tells `lastKey()` (none
// before the first row) and `finish(added)` after the rows of one read.
// While the row at the last key read is there with the same id and text,
// the rows read are as they were or gone, and what is new lies above it;
// otherwise every row is read again.
template <class Copy>
class KeptRows {
 public:
  explicit KeptRows(KeptRowStatements statements) : statements_(statements) {}

  // The copy, held for one caller: no other thread brings it up to date
  // while the caller holds it.
  class Held {
   public:
    Held(std::unique_lock<std::mutex> lock, const Copy& copy) : lock_(std::move(lock)), copy_(&copy) {}
    const Copy& operator*() const { return *copy_; }
    const Copy* operator->() const { return copy_; }

   private:
    std::unique_lock<std::mutex> lock_;
    const Copy* copy_;
  };

  // The copy of every row as the caller's transaction on `db` sees them
  // (rows removed since may still be in it): the kept one with the rows
  // added since, or all read afresh. Fails with the database's error,
  // keeping nothing. Another thread's call waits while the result is held.
  std::expected<Held, platform::SqlError> current(platform::Connection& db) {
    std::unique_lock lock(mutex_);
    auto copy = currentLocked(db);
    if (!copy) return std::unexpected(copy.error());
    return Held(std::move(lock), **copy);
  }

  // Brings a kept copy up to date in the caller's transaction on `db` as
  // current() would; reads nothing when none is kept. True when one was.
  // A failed read forgets it and fails with the database's error.
  std::expected<bool, platform::SqlError> bringUpToDate(platform::Connection& db) {
    std::lock_guard lock(mutex_);
    if (!copy_) return false;
    auto copy = currentLocked(db);
    if (!copy) {
      forgetLocked();
      return std::unexpected(copy.error());
    }
    return true;
  }

  // Whether a copy is kept.
  bool holds() {
    std::lock_guard lock(mutex_);
    return copy_.has_value();
  }

  // Forgets what is kept (another file is opened).
  void forget() {
    std::lock_guard lock(mutex_);
    forgetLocked();
  }

 private:
  void forgetLocked() {
    copy_.reset();
    lastID_.clear();
    lastText_.clear();
  }

  std::expected<const Copy*, platform::SqlError> currentLocked(platform::Connection& db) {
    if (copy_ && copy_->lastKey()) {
      auto at = db.prepare(statements_.lastRow, *copy_->lastKey());
      if (!at) return std::unexpected(at.error());
      auto same = at->fetchOne([this](platform::Statement& row) -> std::expected<bool, platform::SqlError> {
        auto id = row.text(0);
        if (!id) return std::unexpected(id.error());
        auto text = row.text(1);
        if (!text) return std::unexpected(text.error());
        return *id == lastID_ && *text == lastText_;
      });
      if (!same) return std::unexpected(same.error());
      if (!same->value_or(false)) copy_.reset();
    }
    Copy copy = copy_ ? std::move(*copy_) : Copy();
    copy_.reset();
    const std::optional<std::int64_t> after = copy.lastKey();
    std::string lastID = after ? lastID_ : std::string();
    std::string lastText = after ? lastText_ : std::string();
    auto rows = after ? db.prepare(statements_.rowsAfter, *after) : db.prepare(statements_.everyRow);
    if (!rows) return std::unexpected(rows.error());
    std::size_t added = 0;
    while (true) {
      auto ready = rows->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto key = rows->int64(0);
      if (!key) return std::unexpected(key.error());
      auto id = rows->text(1);
      if (!id) return std::unexpected(id.error());
      auto text = rows->text(2);
      if (!text) return std::unexpected(text.error());
      copy.add(*key, *text);
      lastID = std::move(*id);
      lastText = std::move(*text);
      ++added;
    }
    copy.finish(added);
    copy_ = std::move(copy);
    lastID_ = std::move(lastID);
    lastText_ = std::move(lastText);
    return &*copy_;
  }

  KeptRowStatements statements_;
  std::mutex mutex_;
  std::optional<Copy> copy_;
  std::string lastID_;    // the id of the row at copy_->lastKey()
  std::string lastText_;  // and its text, should a row of that id come again
};

}  // namespace nuvaro::store
