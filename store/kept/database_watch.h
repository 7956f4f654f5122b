// DatabaseWatch: waits, without waking in between, until another process
// writes the database file or its log, or it is replaced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace nuvaro::store {

class DatabaseWatch {
 public:
  // Watches the database at `database` (its folder, for the file and its
  // "-wal" log, written or put in place under their names). Without a way
  // to be told (the folder cannot be watched, or no descriptor is left for
  // the pipe that stop() and ask() write to), wait() only waits its
  // fallback period, which stop() and ask() still end at once.
  explicit DatabaseWatch(const std::filesystem::path& database);
  ~DatabaseWatch();
  DatabaseWatch(const DatabaseWatch&) = delete;
  DatabaseWatch& operator=(const DatabaseWatch&) = delete;

  // What ended a wait.
  enum class Woken { changed, stopped, fallback, asked };

  // Waits until the database or its log is written, then on until they have
  // been left alone for `settle` (at most `longest` in all), so that one
  // burst of commits is told once. Returns `stopped` once stop() was called,
  // `asked` once ask() was called since the last wait ended, and
  // `fallback` after `fallbackPeriod` without being told (each period,
  // when nothing can tell).
  Woken wait(std::chrono::milliseconds settle, std::chrono::milliseconds longest,
             std::chrono::milliseconds fallbackPeriod);

  // Ends the current and every later wait; safe from any thread.
  void stop();

  // Ends the current wait, or the next, as `asked`; safe from any thread.
  void ask();

  // Whether changes are told (else wait() falls back to its period).
  bool tells() const { return notify_ >= 0; }

 private:
  // Whether events of the watched names were pending, taking them all.
  bool drain();

  std::string name_;  // the database's file name
  int notify_ = -1;   // the inotify descriptor
  // A byte of kStopByte or kAskByte from stop() and ask() on a pipe.
  int stopRead_ = -1;
  int stopWrite_ = -1;
  bool stopped_ = false;  // a stop byte was read
  // Without the pipe: what stop() and ask() asked for, told to a wait by
  // `called_`.
  std::mutex calledMutex_;
  std::condition_variable called_;
  bool stopCalled_ = false;
  bool askCalled_ = false;
};

}  // namespace nuvaro::store
