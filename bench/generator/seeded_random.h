// SeededRandom: the generator's one source of chance, a 64-bit Mersenne
// Twister with a fixed seed, and the small draws built on it.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <string>

namespace nuvaro::bench {

// Every draw is defined here from raw engine output (no standard
// distribution, whose results differ between standard libraries), so a seed
// gives the same data on every build.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) : engine_(seed) {}

  // A number in [0, bound); 0 when bound is 0.
  std::uint64_t below(std::uint64_t bound);
  // A number in [low, high] (high >= low).
  std::int64_t between(std::int64_t low, std::int64_t high);
  // True with probability perMille / 1000.
  bool chance(int perMille);
  // One element of a non-empty list.
  template <class T>
  const T& pick(std::span<const T> items) {
    return items[below(items.size())];
  }
  // A version 4 UUID in canonical upper-case text, drawn from the engine.
  std::string uuid();

 private:
  std::mt19937_64 engine_;
};

}  // namespace nuvaro::bench
