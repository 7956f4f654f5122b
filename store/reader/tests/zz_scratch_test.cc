/*
 * Times reader calls against the database named by SCRATCH_DB and prints milliseconds. It is
 * skipped when the variable is unset, and no time is checked against a limit.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include "store/reader/session_rows.h"
#include "store/reader/store_reader.h"
#include "store/writer/store.h"
using namespace nuvaro;
// Runs the call five times and keeps the fastest, which lessens the effect of a cold cache or a
// busy machine.
template <class F> double ms(F f) {
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    auto a = std::chrono::steady_clock::now(); f();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return best;
}
TEST(Scratch, Time) {
  const char* path = std::getenv("SCRATCH_DB");
  if (!path) GTEST_SKIP();
  std::cout << "open+schema+flag " << ms([&] { auto r = store::StoreReader::open(path); (void)r->schemaState(); (void)r->flag("x"); }) << "\n";
  auto reader = *store::StoreReader::open(path);
  // Builds the ids S005000 to S005019.
  std::set<std::string> ids; for (int i = 5000; i < 5020; ++i) { char b[16]; snprintf(b, 16, "S%06d", i); ids.insert(b); }
  std::cout << "sessions(ids) " << ms([&] { (void)reader.sessions(ids); }) << "\n";
  // The LL suffix is needed: 9000 times 9,000,000 is 81,000,000,000, too large for a 32-bit int.
  double end = platform::dateFromMillisecondsSince1970(1'640'000'000'000 + 9000LL * 9'000'000);
  std::cout << "sessions(month) " << ms([&] { (void)reader.sessions(core::DateInterval{end, end + 30 * 86400}); }) << "\n";
  core::SearchQuery q; q.counterpart = "青木"; q.limit = 20;
  // The database must hold at least 20 matching segments, or this check fails.
  std::cout << "recent counterpart " << ms([&] { auto f = reader.recentSegments(q); EXPECT_EQ(f->items.size(), 20u); }) << "\n";
  core::SearchQuery t; t.terms = {"budget"}; t.limit = 20;
  std::cout << "recent budget " << ms([&] { (void)reader.recentSegments(t); }) << "\n";
  std::cout << "segments " << ms([&] { (void)reader.segments("S005000"); }) << "\n";
  std::cout << "settings " << ms([&] { (void)reader.settings(); }) << "\n";
}
