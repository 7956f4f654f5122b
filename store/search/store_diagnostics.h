// Small statistics of the store that the host shows: speech time and
// waiting enrichment, whether any session exists, sessions per day, the
// database's size on disk and the characters spoken per session.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "core/intelligence/date_interval.h"
#include "platform/sql/sql_error.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

struct StoreDiagnostics {
  double speechSeconds = 0;              // transcribed speech that started in the period
  std::int64_t pendingEnrichmentJobs = 0;  // waiting or running, whatever the period
  bool operator==(const StoreDiagnostics&) const = default;
};

// Characters of one session spoken by the user and by everybody else.
struct SpeechLength {
  std::int64_t user = 0;
  std::int64_t others = 0;
  bool operator==(const SpeechLength&) const = default;
};

// The summed length of the segments of existing sessions that start in
// `period`, and the enrichment jobs pending or running for existing
// sessions. One read; fails with the database's error (`misuse` for a
// period with no millisecond count).
std::expected<StoreDiagnostics, platform::SqlError> diagnostics(const StoreReader& reader,
                                                               const core::DateInterval& period);

// Whether any session is stored. Fails with the database's error.
std::expected<bool, platform::SqlError> hasSessions(const StoreReader& reader);

// The number of sessions starting in `period`, keyed by the first instant
// of their day in `calendar`; days without sessions have no entry. Fails
// with the database's error.
std::expected<std::map<platform::Date, std::int64_t>, platform::SqlError> sessionCountsByDay(
    const StoreReader& reader, const core::DateInterval& period, const platform::Calendar& calendar);

// The bytes of the database file with its "-wal" and "-shm" files; a file
// that cannot be examined counts 0. Never fails.
std::int64_t databaseFileSize(const StoreReader& reader);

// The characters of every segment of each session that started in
// `period`, split into the user's ("self") and everybody else's; sessions
// without segments have no entry. Fails with the database's error.
std::expected<std::map<std::string, SpeechLength>, platform::SqlError> speechLengths(const StoreReader& reader,
                                                                                   const core::DateInterval& period);

}  // namespace nuvaro::store
