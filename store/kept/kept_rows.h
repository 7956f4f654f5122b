// A copy made from one table's texts in the order of the rows' integer keys,
// kept by a caller from one call to the next and brought up to date from the
// rows added since, for tables whose writers never change a row's text in
// place and give a new row a key above every key there is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/tasks/ordered_batches.h"

namespace nuvaro::store {

// A read of every row walks each page of its table once. Through a
// connection's large page cache it would fill the cache with pages no call
// reads again, and the process with their memory, while pushing out the
// pages calls do read again; it reads through a small cache instead, the
// connection's own size set back when this goes.
class SmallPageCache {
 public:
  static std::expected<SmallPageCache, platform::SqlError> on(platform::Connection& db) {
    auto size = db.prepare("PRAGMA cache_size");
    if (!size) return std::unexpected(size.error());
    auto pages = size->fetchOne([](platform::Statement& row) { return row.int64(0); });
    if (!pages) return std::unexpected(pages.error());
    SmallPageCache small(db, pages->value_or(kSmallPages));
    if (auto set = db.execute("PRAGMA cache_size = " + std::to_string(kSmallPages)); !set) {
      return std::unexpected(set.error());
    }
    return small;
  }
  SmallPageCache(SmallPageCache&& other) noexcept : db_(other.db_), pages_(other.pages_) { other.db_ = nullptr; }
  SmallPageCache& operator=(SmallPageCache&&) = delete;
  ~SmallPageCache() {
    if (db_ != nullptr) (void)db_->execute("PRAGMA cache_size = " + std::to_string(pages_));
  }

 private:
  SmallPageCache(platform::Connection& db, std::int64_t pages) : db_(&db), pages_(pages) {}
  // In KiB when negative, as the pragma takes it: SQLite's usual 2 MiB.
  static constexpr std::int64_t kSmallPages = -2048;
  platform::Connection* db_;
  std::int64_t pages_;
};

// The statements a kept copy is read with, each of fixed text.
struct KeptRowStatements {
  std::string_view lastRow;    // the id and text of the row at the key bound: "SELECT id, text … WHERE key = ?"
  std::string_view rowsAfter;  // "SELECT key, text … WHERE key > ? ORDER BY key"
  std::string_view everyRow;   // "SELECT key, text … ORDER BY key"
};

// Rows as a kept copy takes them: their integer keys, ascending, and their
// texts one after another in one text.
class KeptRowBatch {
 public:
  // Room for `bytes` of text, so that a batch of about that size is not
  // grown by doubling.
  void reserve(std::size_t bytes) { texts_.reserve(bytes); }
  // Empty again, keeping its room for the next rows.
  void clear() {
    rows_.clear();
    texts_.clear();
  }
  void add(std::int64_t key, std::string_view text) {
    texts_.append(text);
    rows_.push_back({key, texts_.size()});
  }
  std::size_t size() const { return rows_.size(); }
  std::size_t textBytes() const { return texts_.size(); }
  std::int64_t key(std::size_t index) const { return rows_[index].key; }
  std::string_view text(std::size_t index) const {
    const std::size_t start = index == 0 ? 0 : rows_[index - 1].end;
    return std::string_view(texts_).substr(start, rows_[index].end - start);
  }

 private:
  struct Row {
    std::int64_t key = 0;
    std::size_t end = 0;  // where its text ends in texts_
  };
  std::vector<Row> rows_;
  std::string texts_;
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
// before the first row) and `finish(added)` after the rows of one read. For
// a read of many rows it also makes the copy of a batch of rows alone
// (`Copy::of(rows)`, on a thread of the read's own, as a Copy or a form of
// its own) and takes such a copy after the rows added before
// (`addCopy(copy)`), the batches in order.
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

  // The kept copy brought up to date as current() does, or none, reading
  // nothing, when no copy is kept: for a caller that can answer without
  // the copy more cheaply than reading every row for it.
  // Nor does it wait while a copy asked for by want() is not yet made.
  std::expected<std::optional<Held>, platform::SqlError> currentIfKept(platform::Connection& db) {
    if (awaited_.load()) return std::optional<Held>();
    std::unique_lock lock(mutex_);
    if (!copy_) return std::optional<Held>();
    auto copy = currentLocked(db);
    if (!copy) return std::unexpected(copy.error());
    return std::optional<Held>(Held(std::move(lock), **copy));
  }

  // Asks for a copy to be made by the next bringUpToDate, for a caller
  // that answered without one: made there, off the caller's path, it
  // serves the calls after.
  // Never waits: a copy held by another thread is kept already or being
  // made.
  void want() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock.owns_lock() && !copy_) awaited_.store(true);
  }

  // Brings a kept copy up to date in the caller's transaction on `db` as
  // current() would, or makes the copy want() asked for; reads nothing
  // otherwise. True when a copy is kept now. A failed read forgets it and
  // fails with the database's error.
  std::expected<bool, platform::SqlError> bringUpToDate(platform::Connection& db) {
    std::lock_guard lock(mutex_);
    if (!copy_ && !awaited_.load()) return false;
    auto copy = currentLocked(db);
    if (!copy) {
      forgetLocked();
      return std::unexpected(copy.error());
    }
    return true;
  }

  // Whether a copy is kept, and whether one was asked for and not made yet.
  bool holds() {
    std::lock_guard lock(mutex_);
    return copy_.has_value();
  }
  bool awaited() const { return awaited_.load(); }

  // Forgets what is kept (another file is opened).
  void forget() {
    std::lock_guard lock(mutex_);
    forgetLocked();
  }

 private:
  void forgetLocked() {
    awaited_.store(false);
    copy_.reset();
    lastID_.clear();
    lastText_.clear();
  }

  std::expected<const Copy*, platform::SqlError> currentLocked(platform::Connection& db) {
    if (copy_ && copy_->lastKey()) {
      auto same = isRowAt(db, *copy_->lastKey(), lastID_, lastText_);
      if (!same) return std::unexpected(same.error());
      if (!*same) copy_.reset();
    }
    // Only a copy read from its first row on: a kept copy of an empty table
    // reads no page.
    const bool afresh = !copy_;
    Copy copy = copy_ ? std::move(*copy_) : Copy();
    copy_.reset();
    const std::optional<std::int64_t> after = copy.lastKey();
    std::optional<SmallPageCache> small;
    if (afresh) {
      auto made = SmallPageCache::on(db);
      if (!made) return std::unexpected(made.error());
      small.emplace(std::move(*made));
    }
    auto rows = after ? db.prepare(statements_.rowsAfter, *after) : db.prepare(statements_.everyRow);
    if (!rows) return std::unexpected(rows.error());
    // The rows go in batches; once a batch is full, a few threads make the
    // copies of the batches while the next rows are read, and the copy
    // takes them in order. A batch taken is filled again, so that a long
    // read holds the room of a few batches, not a new room for each.
    using Made = decltype(Copy::of(std::declval<const KeptRowBatch&>()));
    std::vector<KeptRowBatch> taken;  // before the batches, which add to it until they go
    std::optional<platform::OrderedBatches<KeptRowBatch, Made>> batches;
    KeptRowBatch batch;
    std::size_t added = 0;
    while (true) {
      auto ready = rows->step();
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) break;
      auto key = rows->int64(0);
      if (!key) return std::unexpected(key.error());
      auto text = rows->textView(1);
      if (!text) return std::unexpected(text.error());
      batch.add(*key, *text);
      ++added;
      if (batch.textBytes() < kBatchBytes) continue;
      if (!batches) {
        batches.emplace(platform::OrderedBatches<KeptRowBatch, Made>::workersBeside(kBatchWorkers),
                        [](const KeptRowBatch& rows) { return Copy::of(rows); },
                        [&copy, &taken](KeptRowBatch& rows, Made& made) {
                          copy.addCopy(std::move(made));
                          taken.push_back(std::move(rows));
                        });
      }
      batches->add(std::move(batch));
      if (taken.empty()) {
        batch = {};
        batch.reserve(kBatchBytes + kBatchBytes / 8);
      } else {
        batch = std::move(taken.back());
        taken.pop_back();
        batch.clear();
      }
    }
    if (batches) {
      batches->add(std::move(batch));
      batches->finish();
    } else {
      for (std::size_t index = 0; index < batch.size(); ++index) copy.add(batch.key(index), batch.text(index));
    }
    copy.finish(added);
    // The id and text of the last row, for the next call's look.
    std::string lastID = after ? std::move(lastID_) : std::string();
    std::string lastText = after ? std::move(lastText_) : std::string();
    if (added > 0) {
      auto at = db.prepare(statements_.lastRow, *copy.lastKey());
      if (!at) return std::unexpected(at.error());
      auto last = at->fetchOne([](platform::Statement& row) -> std::expected<std::pair<std::string, std::string>, platform::SqlError> {
        auto id = row.text(0);
        if (!id) return std::unexpected(id.error());
        auto text = row.text(1);
        if (!text) return std::unexpected(text.error());
        return std::pair(std::move(*id), std::move(*text));
      });
      if (!last) return std::unexpected(last.error());
      // Read in this transaction, so there; were it not, the next look
      // would find no such row and read everything again.
      if (*last) {
        lastID = std::move((*last)->first);
        lastText = std::move((*last)->second);
      } else {
        lastID.clear();
        lastText.clear();
      }
    }
    copy_ = std::move(copy);
    lastID_ = std::move(lastID);
    lastText_ = std::move(lastText);
    awaited_.store(false);
    return &*copy_;
  }

  KeptRowStatements statements_;
  std::mutex mutex_;
  // Whether the row at `key` has `id` and `text`.
  std::expected<bool, platform::SqlError> isRowAt(platform::Connection& db, std::int64_t key, const std::string& id,
                                                  const std::string& text) {
    auto at = db.prepare(statements_.lastRow, key);
    if (!at) return std::unexpected(at.error());
    auto same = at->fetchOne([&](platform::Statement& row) -> std::expected<bool, platform::SqlError> {
      auto rowID = row.textView(0);
      if (!rowID) return std::unexpected(rowID.error());
      auto rowText = row.textView(1);
      if (!rowText) return std::unexpected(rowText.error());
      return *rowID == id && *rowText == text;
    });
    if (!same) return std::unexpected(same.error());
    return same->value_or(false);
  }

  // The text of one batch, and how many threads beside the reading one
  // make the copies of batches.
  static constexpr std::size_t kBatchBytes = 1024 * 1024;
  static constexpr std::size_t kBatchWorkers = 4;

  std::optional<Copy> copy_;
  // want() asked for a copy not made yet (set and cleared under mutex_,
  // read without it).
  std::atomic<bool> awaited_{false};
  std::string lastID_;    // the id of the row at copy_->lastKey()
  std::string lastText_;  // and its text, should a row of that id come again
};

}  // namespace nuvaro::store
