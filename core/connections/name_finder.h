// NameFinder: a multi-pattern (Aho-Corasick) automaton that finds every
// occurrence of many byte patterns in one pass over a text, and the two
// full-width forms under which names are also searched for.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::core {

// The text with every scalar from U+0021 to U+007E moved 0xFEE0 up to its
// full-width form (U+FF01 to U+FF5E); the space and everything else kept.
std::string fullWidthForm(std::string_view text);

// As fullWidthForm, except that a to z become the full-width capitals
// U+FF21 to U+FF3A.
std::string fullWidthCapitalForm(std::string_view text);

// Built once from a list of patterns, then searched as often as needed. The
// trie's edges are kept as sorted sparse rows (only the root has a full row
// of 256 entries), so the automaton grows with the pattern bytes, not with
// 256 entries per state; a search takes amortised constant work per byte.
// Most places of a text begin no pattern: while the search is at the root, a
// bitmap of the three-byte pieces that begin the patterns (hashed) passes
// over them without walking the trie, several places per test, and a bitmap
// of the patterns' first bytes (hashed) rules out most of the places left.
class NameFinder {
 public:
  // The automaton of `patterns`, numbered by position. Empty patterns are
  // skipped; equal patterns are each reported under their own number.
  static NameFinder build(const std::vector<std::string>& patterns);

  // The numbers of every pattern that occurs in `text`, each once, when the
  // text's ASCII capitals A to Z are read as a to z (nothing else is
  // normalised). Occurrences may overlap and nest; no word boundaries.
  std::set<std::int32_t> find(std::string_view text) const;
  // The numbers find gives, added to `numbers` in the order of the places
  // where they end, each as often as it occurs; for a caller that keeps one
  // list for many texts, so that a search takes no memory of its own.
  void addFound(std::string_view text, std::vector<std::int32_t>& numbers) const;
  // The same, the trie walked at every place of the text rather than only
  // where a pattern may begin (for measurements beside addFound).
  void addFoundWalkingEveryPlace(std::string_view text, std::vector<std::int32_t>& numbers) const;

  // The number of states, the root included (for tests and measurements).
  std::size_t stateCount() const { return failure_.size(); }
  // The bytes the automaton holds (for measurements).
  std::size_t byteSize() const;

 private:
  // The state reached from `state` over `byte` by a trie edge; -1 for none.
  std::int32_t child(std::int32_t state, std::uint8_t byte) const;

  // Whether the three bytes at `place` may be one of the pieces, and the
  // head there one of the heads (see build); they read 4 and 8 bytes.
  bool mayHold(const char* place) const;
  bool mayBegin(const char* place) const;
  // The first place from `at` on where, the search being at the root, an
  // occurrence may begin, `size` for none; the last three places are not
  // tested but given as they come.
  std::size_t nextPlace(const char* bytes, std::size_t at, std::size_t size) const;
  // addFound, passing over the places where no pattern can begin when
  // `skips`.
  template <bool skips>
  void search(std::string_view text, std::vector<std::int32_t>& numbers) const;

  std::int32_t root_[256] = {};            // complete row of the root
  std::size_t stride_ = 1;                 // places one test of a piece covers
  std::vector<std::uint64_t> pieces_;      // bitmap by hashed three-byte piece
  std::uint64_t headMask_ = 0;             // the bytes of a head
  std::vector<std::uint64_t> heads_;       // bitmap by hashed head
  std::vector<std::uint32_t> edgeStart_;   // per state, first edge; one more entry at the end
  std::vector<std::uint8_t> edgeBytes_;    // sorted within each state
  std::vector<std::int32_t> edgeTargets_;
  std::vector<std::int32_t> failure_;      // longest proper suffix that is a trie state
  std::vector<std::int32_t> outputLink_;   // nearest failure ancestor with patterns; -1 for none
  std::vector<std::uint32_t> outputStart_;  // per state, first pattern; one more entry at the end
  std::vector<std::int32_t> outputs_;
  std::vector<std::uint8_t> emits_;        // per state, 1 when it or a failure ancestor has patterns
};

}  // namespace nuvaro::core
