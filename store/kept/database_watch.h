// DatabaseWatch: waits, without waking in between, until another process
// writes the database file or its log, or it is replaced.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace nuvaro::store {

class DatabaseWatch {
 public:
  // Watches the database at `database` (its folder, for the file and its
  // "-wal" log, written or put in place under their names). Without a way
  // to be told (the folder cannot be watched), wait() only waits its
  // fallback period.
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
  // `fallback` after `fallbackPeriod` without being told, or at once each
  // time when nothing can tell.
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
};

}  // namespace nuvaro::store
