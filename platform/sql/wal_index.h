// The header of a connection's shared-memory log index ("-shm"), read
// through SQLite's own mapping of it.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "platform/sql/connection.h"

namespace nuvaro::platform {

// One copy of the index's header: 48 bytes, laid out as SQLite writes them.
inline constexpr std::size_t kWalIndexHeaderBytes = 48;
using WalIndexHeader = std::array<unsigned char, kWalIndexHeaderBytes>;

// The index's header as it stands now, shared by every connection and
// process on the file: none while `connection` has not opened its log (no
// read in WAL mode yet), or when the header's two copies disagree (a writer
// is changing it) or it is not initialised. The caller must hold
// `connection` alone, as for any use of it.
//
// Read through SQLite's mapping, never through a descriptor of our own:
// locks on the index are the process's (POSIX record locks), and closing any
// descriptor of the file would drop them all, leaving the process's readers
// unprotected from a checkpoint and the index free for another process to
// truncate under them.
std::optional<WalIndexHeader> walIndexHeader(Connection& connection);

}  // namespace nuvaro::platform
