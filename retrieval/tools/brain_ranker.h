// BrainRanker: the two pure decisions of a memory look-up. Resolving the
// subject turns the names a caller gave into the spellings the memory knows
// (or stops with known names to choose from); ranking keeps, scores, orders,
// de-duplicates and cuts candidate items by how much of their text the task
// repeats.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_item.h"
#include "retrieval/tools/brain_records.h"
#include "store/reader/brain_reads.h"

namespace nuvaro::retrieval {

// The subject a look-up reads candidates for, or why it stopped.
struct BrainSubjectResolution {
  std::optional<store::BrainCandidateMatch> resolved;  // set when resolved
  BrainStopReason stopReason = BrainStopReason::unknownSubject;  // when stopped
  std::vector<BrainNameCandidate> candidates;                    // when stopped, at most 5
  bool operator==(const BrainSubjectResolution&) const = default;

  static BrainSubjectResolution resolvedWith(store::BrainCandidateMatch match) { return {std::move(match), {}, {}}; }
  static BrainSubjectResolution stopped(BrainStopReason reason, std::vector<BrainNameCandidate> candidates = {}) {
    return {std::nullopt, reason, std::move(candidates)};
  }
};

namespace BrainRanker {

inline constexpr double topicBonus = 3.0;
inline constexpr double ratioWeight = 6.0;
inline constexpr double keepThreshold = 0.3;
inline constexpr double similarNameThreshold = 0.5;
inline constexpr std::size_t maxNameCandidates = 5;
// Indexed by BrainAppliesTo: global, company, project, counterpart.
inline constexpr std::array<double, 4> scopeBonus{0.0, 1.0, 2.0, 2.0};

// How much of an item's text a task repeats.
struct Lexical {
  bool isTopicInTask = false;  // the item's topic occurs in the task
  double ratio = 0;            // the share of the item's character pairs found in the task
  bool operator==(const Lexical&) const = default;
};

struct Ranked {
  core::BrainItem item;
  Lexical lexical;
  double score = 0;
  bool operator==(const Ranked&) const = default;
};

// NFKC, full lower-casing, and only the characters that are letters or
// numbers (judged by their first scalar).
std::string matchText(std::string_view text);

// The two-character texts of adjacent characters of the match text, except
// pairs of two hiragana-only characters; empty below two characters.
std::set<std::string> textPairs(std::string_view text);

// The lexical match of `item` against a task's match text and pairs.
Lexical lexical(const core::BrainItem& item, std::string_view taskMatchText, const std::set<std::string>& taskPairs);

// At most `limit` items, best score first (stable), items that neither hit
// their topic nor reach the keep threshold dropped, repeated statements
// (by match text) kept once.
std::vector<Ranked> rank(const std::vector<core::BrainItem>& items, std::string_view task, std::size_t limit);

// The known names of one kind, in list order.
std::vector<store::BrainKnownName> knownNames(const std::vector<store::BrainKnownName>& names,
                                              core::BrainAppliesTo kind);

// The pair set of a name key: its characters' adjacent pairs (one character
// gives itself; no hiragana rule).
std::set<std::string> namePairs(std::string_view key);

// Up to five known names similar to `key`, best first.
std::vector<BrainNameCandidate> similarKnownNames(std::string_view key,
                                                  const std::vector<store::BrainKnownName>& names);

// The subject for the given names (company and project already normalised
// and absent when empty), or the stop.
BrainSubjectResolution resolveSubject(const std::optional<std::string>& company,
                                      const std::optional<std::string>& project,
                                      const std::optional<std::string>& counterpart,
                                      const std::optional<std::string>& counterpartCompany, bool includeSuperseded,
                                      const std::vector<store::BrainKnownName>& knownNames);

}  // namespace BrainRanker
}  // namespace nuvaro::retrieval
