// The sorted list of the best K results that the meaning searches keep (the
// scoring itself, dotScore, is shared with the writer).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "store/schema/embedding_vectors.h"

namespace nuvaro::store {

// The score a best-K list ranks by: a NaN score (from NaN values in a stored
// or query vector) ranks lowest, like minus infinity, never as the best.
inline float rankingScore(float score) { return std::isnan(score) ? -std::numeric_limits<float>::infinity() : score; }

// True when a result with `score` would enter `list`, a best-K list of at most
// `k` entries kept by `insertIntoBestList`.
template <class T>
bool wouldEnterBestList(const std::vector<T>& list, std::size_t k, float score) {
  if (k == 0) return false;
  if (list.size() < k) return true;
  return rankingScore(score) > rankingScore(list.back().score);
}

// Puts `entry` into `list` (descending by score, at most `k` entries) when it
// belongs there: before the first entry that scores strictly lower, so that
// among equal scores the entry read first stays ahead; the entry past the
// k-th is dropped. Returns whether it entered.
template <class T>
bool insertIntoBestList(std::vector<T>& list, std::size_t k, T entry) {
  if (!wouldEnterBestList(list, k, entry.score)) return false;
  float score = rankingScore(entry.score);
  auto place = list.begin();
  while (place != list.end() && !(rankingScore(place->score) < score)) ++place;
  list.insert(place, std::move(entry));
  if (list.size() > k) list.pop_back();
  return true;
}

}  // namespace nuvaro::store
