// The memory inbox: a folder beside the database into which other programs
// drop files of memory-source lines. A run imports the waiting files line by
// line, removes each file imported whole, and moves each file with rejected
// lines into "Failed" with an errors file naming every rejected line.
//
// Producers write a file under a name beginning with "." and rename it to
// its ".jsonl" name once complete; names beginning with "." are never taken.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/date.h"
#include "store/memory/brain_log.h"
#include "store/writer/store.h"

namespace nuvaro::store {

inline constexpr std::string_view kBrainInboxFolderName = "BrainInbox";
inline constexpr std::string_view kBrainInboxFailedFolderName = "Failed";

// The counts of one run: imported lines by outcome, claims refused as
// instructions, rejected lines and files that failed as a whole.
struct BrainInboxReport {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  std::int64_t stale = 0;
  std::int64_t refusedAsInstruction = 0;
  std::int64_t failedLines = 0;
  std::int64_t failedFiles = 0;
  bool operator==(const BrainInboxReport&) const = default;
};

// One rejected line of a file (line 0: the file as a whole) and why.
struct BrainInboxLineError {
  std::int64_t line = 0;
  std::string reason;
  bool operator==(const BrainInboxLineError&) const = default;
};

class BrainInbox {
 public:
  using Log = BrainLog;

  static constexpr std::int64_t maxFileBytes = 1048576;
  static constexpr std::size_t maxFilesPerRun = 50;
  // How long failed files and their errors files are kept, from their move.
  static constexpr double failedLifetimeSeconds = 1209600;

  // The inbox of `store`'s data folder. Without `log`, lines go to the log
  // under "BrainInbox".
  explicit BrainInbox(std::shared_ptr<Store> store, Log log = {});

  // Finishes a deletion of everything whose marker is still there
  // (finishDeletionOfEverything), so that its files are never taken in;
  // sweeps "Failed" of files older than 14 days, then, when `enabled` and
  // `shouldImport()` agree, imports the 50 oldest waiting files and reports
  // on them. None when nothing was imported by choice or the folders could
  // not be made. Each file is worked on under the store's memory lock.
  std::optional<BrainInboxReport> run(bool enabled, const std::function<bool()>& shouldImport, platform::Date now);

  // The errors file's text: [{"line":3,"reason":"malformed"},...].
  static std::string errorsText(const std::vector<BrainInboxLineError>& errors);

 private:
  std::shared_ptr<Store> store_;
  Log log_;
};

}  // namespace nuvaro::store
