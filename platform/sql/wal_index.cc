#include "platform/sql/wal_index.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace nuvaro::platform {
namespace {

// The size SQLite maps the index in; the first region holds the header.
constexpr int kIndexRegionBytes = 32768;

// The log's own file when the connection's pager has the log open. A
// read-only connection opens no other journal.
bool logOpen(sqlite3* db) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) return false;
  return log != nullptr && log->pMethods != nullptr;
}

}  // namespace

std::optional<WalIndexHeader> walIndexHeader(Connection& connection) {
  sqlite3* db = connection.handle();
  if (db == nullptr || !logOpen(db)) return std::nullopt;
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return std::nullopt;
  }
  // The connection has the index mapped already: this only hands back the
  // mapping, never extending or creating it.
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kIndexRegionBytes, 0, &region) != SQLITE_OK || region == nullptr) {
    return std::nullopt;
  }
  // A writer writes the second copy, then the first; reading the first, then
  // the second, and finding them equal means one whole header was read.
  const auto* bytes = static_cast<const volatile unsigned char*>(region);
  WalIndexHeader first{};
  WalIndexHeader second{};
  for (std::size_t i = 0; i < kWalIndexHeaderBytes; ++i) first[i] = bytes[i];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (std::size_t i = 0; i < kWalIndexHeaderBytes; ++i) second[i] = bytes[kWalIndexHeaderBytes + i];
  // Byte 12 is the header's "initialised" flag.
  if (first != second || first[12] == 0) return std::nullopt;
  return first;
}

}  // namespace nuvaro::platform
