// The synthetic data folder: years of recorded sessions written through the
// store's own writes (capture, enrichment, settings), the fixture of the
// benchmarks and of the end-to-end tests.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace nuvaro::bench {

inline constexpr std::uint64_t kDefaultGeneratorSeed = 20230401;
// The memory claims a folder holds unless the options say otherwise.
inline constexpr std::int64_t kDefaultMemoryItems = 300;

// Counts of what a generated folder holds, read back from its database.
struct GeneratedCounts {
  std::int64_t sessions = 0;
  std::int64_t segments = 0;
  std::int64_t enrichedSessions = 0;  // with a non-empty summary
  std::int64_t failedSessions = 0;
  std::int64_t actionItems = 0;
  std::int64_t events = 0;
  std::int64_t captureGaps = 0;
  std::int64_t notes = 0;
  std::int64_t noteChunks = 0;
  std::int64_t attachments = 0;
  bool operator==(const GeneratedCounts&) const = default;
};

struct GeneratorOptions {
  std::filesystem::path dataFolder;  // created when missing; must hold no database yet
  std::int64_t segmentCount = 0;     // segments kept in the end, at least 1
  std::uint64_t seed = kDefaultGeneratorSeed;
  bool externalToolAccess = false;      // "external_tool_access_enabled" set to "1"
  bool externalToolBrainWrite = false;  // "external_tool_brain_write_enabled" set to "1"
  std::int64_t memoryItemCount = kDefaultMemoryItems;  // memory claims imported (0 for none)
};

enum class GenerateErrorKind {
  invalidOptions,    // a segment count below 1
  existingDatabase,  // the folder already holds a database; nothing was changed
  storeOpen,         // the store could not be opened or created
  write,             // a store write failed (the folder then holds a partial history)
};

struct GenerateError {
  GenerateErrorKind kind = GenerateErrorKind::write;
  std::string detail;  // what failed, for the log
  bool operator==(const GenerateError&) const = default;
};

// Writes a history of sessions from 2023 to 2026 holding exactly
// `options.segmentCount` segments, with a notes library beside them
// (note_library.h), into a new database in the folder, the same
// for the same seed (apart from the ids the store draws itself), and returns
// its counts. Progress goes to the log. Fails as GenerateErrorKind says.
std::expected<GeneratedCounts, GenerateError> generateDataFolder(const GeneratorOptions& options);

}  // namespace nuvaro::bench
