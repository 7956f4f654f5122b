// KeptUpkeep: a thread of the server's own that brings the state it keeps
// between calls up to date after another process commits, on a read-only
// connection of its own, so that a call waits for that work only when it
// reads the state being brought up to date.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "store/kept/commit_mark.h"
#include "store/kept/database_watch.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

class KeptUpkeep {
 public:
  // One pass over the kept state, on the upkeep's own reader of the file
  // `file`, under `mark`: the commit mark of the database when the pass
  // began (see commitMark). Each state it brings up to date is current
  // under that mark only when its own read transaction still finds it
  // there (pinnedCommitState).
  using Pass = std::function<void(const StoreReader& reader, DatabaseFileKey file, std::uint64_t mark)>;

  // How the thread waits: each burst of writes to the database is taken as
  // one once the files were left alone for `settle` (at most `longest`
  // after its first write); without being told of writes (no file events
  // here), it looks every `fallbackPeriod`, and when told, still every
  // `toldPeriod` (a write the file system did not tell of, on a shared
  // folder say).
  struct Timing {
    std::chrono::milliseconds settle{15};
    std::chrono::milliseconds longest{250};
    std::chrono::milliseconds fallbackPeriod{1000};
    std::chrono::milliseconds toldPeriod{10000};
  };

  // What a pass that failed (threw) leaves behind: drops every state the
  // passes keep, none of which is then known to be current, so that the
  // next call builds what it reads. Run on the upkeep's thread.
  using Failed = std::function<void()>;

  // Starts the thread on the database at `database`. It opens its reader
  // at the first write it is told of (or the first ask) and runs `pass`
  // once per burst of writes whose commit mark is new, and once per ask;
  // it never writes. A pass that throws is logged (as a failed pass, with
  // nothing of what it read) and followed by `failed`; the thread goes on
  // with a reader opened afresh.
  KeptUpkeep(std::filesystem::path database, Pass pass, Timing timing, Failed failed = nullptr);
  ~KeptUpkeep();  // stops the thread and waits for its pass to end
  KeptUpkeep(const KeptUpkeep&) = delete;
  KeptUpkeep& operator=(const KeptUpkeep&) = delete;

  // Stops the thread: the pass under way, if any, runs to its end, then no
  // other begins. Waits for it. Later asks do nothing.
  void stop();

  // Asks for a pass soon, whether or not anything was committed: a call
  // wants a state made that it answered without. Safe from any thread.
  void ask();

  // Asks for a pass once `delay` has passed (a later ask of this kind
  // replaces an earlier one not yet run). Safe from any thread, the
  // upkeep's own included.
  void askAfter(std::chrono::milliseconds delay);

  // The thread's name, as /proc/<pid>/task/<tid>/comm shows it.
  static constexpr const char* kThreadName = "nuvaro-upkeep";

  // How many passes ran, for tests.
  std::uint64_t passes() const { return passes_.load(); }

 private:
  void run();
  // Runs one pass; false when it threw (logged, and `failed_` run).
  bool runPass(const StoreReader& reader, DatabaseFileKey file, std::uint64_t mark);

  std::filesystem::path database_;
  Pass pass_;
  Timing timing_;
  Failed failed_;
  DatabaseWatch watch_;
  std::atomic<std::uint64_t> passes_{0};
  // Whether ask() asked for a pass since the last, and when the pass
  // askAfter asked for is due (none when not asked).
  std::mutex askedMutex_;
  bool asked_ = false;
  std::optional<std::chrono::steady_clock::time_point> askedFor_;
  std::thread thread_;
};

}  // namespace nuvaro::store
