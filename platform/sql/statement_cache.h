// The per-connection cache of prepared statements, shared by Connection and Statement only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

struct sqlite3_stmt;

namespace nuvaro::platform::sql_detail {

struct CachedStatement {
  sqlite3_stmt* statement = nullptr;
  bool inUse = false;  // lent out to a live Statement
};

// Keyed by the exact SQL text. Kept small: statements built for varying
// argument counts must not pile up.
struct StatementCache {
  static constexpr std::size_t kCapacity = 64;
  std::unordered_map<std::string, std::unique_ptr<CachedStatement>> entries;
};

}  // namespace nuvaro::platform::sql_detail
