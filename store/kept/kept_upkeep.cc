#include "store/kept/kept_upkeep.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/log/logger.h"

namespace nuvaro::store {
namespace {

// The upkeep's reader keeps SQLite's usual page cache: the server's own
// reader holds the large one its calls read through.
constexpr std::int64_t kUpkeepCacheKiB = 2 * 1024;

}  // namespace

KeptUpkeep::KeptUpkeep(std::filesystem::path database, Pass pass, Timing timing, Failed failed)
    : database_(std::move(database)),
      pass_(std::move(pass)),
      timing_(timing),
      failed_(std::move(failed)),
      watch_(database_) {
  thread_ = std::thread([this] { run(); });
  // Named, so that a look at the process tells the upkeep's time apart.
  pthread_setname_np(thread_.native_handle(), kThreadName);
}

KeptUpkeep::~KeptUpkeep() { stop(); }

void KeptUpkeep::stop() {
  watch_.stop();
  if (thread_.joinable()) thread_.join();
}

void KeptUpkeep::ask() {
  {
    std::lock_guard lock(askedMutex_);
    asked_ = true;
  }
  watch_.ask();
}

void KeptUpkeep::askAfter(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(askedMutex_);
    askedFor_ = std::chrono::steady_clock::now() + delay;
  }
  // The wait under way ends, and the next one ends when the pass is due.
  watch_.ask();
}

bool KeptUpkeep::runPass(const StoreReader& reader, DatabaseFileKey file, std::uint64_t mark) {
  static const platform::Logger logger("KeptUpkeep");
  // Whatever a pass throws (a file it read was not what it seemed, no
  // memory was left), the server goes on serving: what the passes keep is
  // dropped, and the next call builds what it reads.
  try {
    pass_(reader, file, mark);
    return true;
  } catch (const std::bad_alloc&) {
    logger.error("upkeep pass failed: out of memory; the kept state is dropped");
  } catch (...) {
    logger.error("upkeep pass failed: exception; the kept state is dropped");
  }
  try {
    if (failed_) failed_();
  } catch (...) {
    logger.error("kept state not dropped: exception");
  }
  return false;
}

void KeptUpkeep::run() {
  using Clock = std::chrono::steady_clock;
  std::optional<StoreReader> reader;
  std::optional<DatabaseFileKey> file;
  std::optional<std::uint64_t> lastMark;
  while (true) {
    std::chrono::milliseconds period = watch_.tells() ? timing_.toldPeriod : timing_.fallbackPeriod;
    std::optional<Clock::time_point> askedFor;
    {
      std::lock_guard lock(askedMutex_);
      askedFor = askedFor_;
    }
    // Woken in time for a pass askAfter asked for.
    if (askedFor) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*askedFor - Clock::now());
      period = std::clamp(left, std::chrono::milliseconds(0), period);
    }
    DatabaseWatch::Woken woken = watch_.wait(timing_.settle, timing_.longest, period);
    if (woken == DatabaseWatch::Woken::stopped) return;
    // An ask of askAfter's is taken when it is due; before, it only ended
    // the wait so that the next ends in time.
    if (woken == DatabaseWatch::Woken::asked || woken == DatabaseWatch::Woken::fallback) {
      std::lock_guard lock(askedMutex_);
      const bool due = askedFor_ && *askedFor_ <= Clock::now();
      if (due) askedFor_.reset();
      if (asked_ || due) {
        asked_ = false;
        woken = DatabaseWatch::Woken::asked;
      } else if (woken == DatabaseWatch::Woken::asked) {
        continue;
      }
    }
    // Another file at the path gets a reader of its own.
    const auto key = databaseFileKey(database_);
    if (!key) continue;
    if (!reader || file != key) {
      reader.reset();
      auto opened = StoreReader::open(database_, kUpkeepCacheKiB);
      // Its first read opens its log, whose index the mark is read from.
      if (!opened || !opened->dataVersion() || databaseFileKey(database_) != key) continue;
      reader = std::move(*opened);
      file = key;
    }
    // Without being told, the mark alone says whether anything was
    // committed: a look at the index's header, no read of the database.
    const auto state = commitState(*reader);
    if (!state || (state->mark == lastMark && woken != DatabaseWatch::Woken::asked)) continue;
    const std::uint64_t mark = state->mark;
    lastMark = mark;
    if (!runPass(*reader, *file, mark)) {
      // The reader may be left in the middle of a read: the next pass
      // opens another.
      reader.reset();
      lastMark.reset();
    }
    passes_.fetch_add(1);
  }
}

}  // namespace nuvaro::store
