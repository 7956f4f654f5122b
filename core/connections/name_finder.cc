#include "core/connections/name_finder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <utility>

#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

std::string shiftedForm(std::string_view text, bool capitals) {
  std::string result;
  result.reserve(text.size() * 3);
  for (std::size_t at = 0; at < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, at);
    char32_t scalar = decoded.scalar;
    if (capitals && scalar >= U'a' && scalar <= U'z') {
      scalar += 0xFEC0;
    } else if (scalar >= 0x21 && scalar <= 0x7E) {
      scalar += 0xFEE0;
    }
    if (scalar == decoded.scalar) {
      result.append(text, at, decoded.length);  // unchanged bytes stay as they were
    } else {
      platform::appendUtf8(result, scalar);
    }
    at += decoded.length;
  }
  return result;
}

constexpr std::uint8_t folded(std::uint8_t byte) { return byte >= 0x41 && byte <= 0x5A ? byte | 0x20 : byte; }

// The bitmaps of three-byte pieces and of heads: 2^17 and 2^16 bits (16 KB
// and 8 KB), so that both stay in the first-level cache while the few
// thousand pieces of a large pattern set leave most bits clear.
constexpr int kPieceBits = 17;
constexpr int kHeadBits = 16;
// The most places one test of a piece covers, and the longest head.
constexpr std::size_t kLongestStride = 4;
constexpr std::size_t kLongestHead = 8;

// `bytes` with A to Z read as a to z in each of its bytes.
template <class Word>
constexpr Word foldedBytes(Word bytes) {
  // Per byte: the high bit of `capital` is set for 0x41..0x5A only; the
  // sums never carry into the next byte.
  constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
  const Word low = bytes & ones * 0x7F;
  const Word capital = (low + ones * 0x3F) & ~(low + ones * 0x25) & ~bytes & ones * 0x80;
  return bytes | capital >> 2;
}

// The three bytes in the low 24 bits of `bytes`, as they stand, as one
// hashed bit (a piece is marked under each of its capital spellings, which
// is cheaper than folding at each test).
constexpr std::uint32_t pieceBit(std::uint32_t bytes) {
  return ((bytes & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kPieceBits);
}

void mark(std::vector<std::uint64_t>& bitmap, std::uint64_t bit) { bitmap[bit >> 6] |= std::uint64_t{1} << (bit & 63); }

// `bytes` marked in `bitmap` under every spelling that folds to it: with A
// to Z in place of a to z in any of its first `count` bytes.
template <class Bit>
void markSpellings(std::vector<std::uint64_t>& bitmap, std::uint64_t bytes, std::size_t count, Bit bit) {
  if (count == 0) return mark(bitmap, bit(bytes));
  markSpellings(bitmap, bytes, count - 1, bit);
  const auto byte = static_cast<std::uint8_t>(bytes >> (8 * (count - 1)));
  if (byte >= 'a' && byte <= 'z') {
    markSpellings(bitmap, bytes - (std::uint64_t{0x20} << (8 * (count - 1))), count - 1, bit);
  }
}

// The bytes of `bytes` under `mask`, folded, as one hashed bit.
constexpr std::uint64_t headBit(std::uint64_t bytes, std::uint64_t mask) {
  return ((foldedBytes(bytes) & mask) * 0x9E3779B97F4A7C15u) >> (64 - kHeadBits);
}

// The bytes at `text`, the first in the lowest bits.
template <class Word>
Word bytesAt(const char* text) {
  Word word;
  std::memcpy(&word, text, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

}  // namespace

std::string fullWidthForm(std::string_view text) { return shiftedForm(text, false); }

std::string fullWidthCapitalForm(std::string_view text) { return shiftedForm(text, true); }

NameFinder NameFinder::build(const std::vector<std::string>& patterns) {
  // The trie is made from the patterns in text order (equal ones by
  // number): a pattern then shares with the trie just its common prefix
  // with the one before, so the states along that one's path are all it
  // needs, and each state's edges come in byte order. No list is kept per
  // state; the edges and outputs are put in rows at the end.
  std::vector<std::uint32_t> order;
  order.reserve(patterns.size());
  for (std::size_t number = 0; number < patterns.size(); ++number) {
    if (!patterns[number].empty()) order.push_back(static_cast<std::uint32_t>(number));
  }
  std::ranges::stable_sort(order, [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; });
  struct Made {
    std::int32_t parent;
    std::int32_t target;
    std::uint8_t byte;
  };
  std::vector<Made> made;  // the edges, in the order made
  std::vector<std::pair<std::int32_t, std::int32_t>> ends;  // (state, pattern number), in the order taken
  ends.reserve(order.size());
  std::vector<std::int32_t> path{0};  // the states along the previous pattern
  std::string_view previous;
  std::int32_t count = 1;
  for (const std::uint32_t number : order) {
    const std::string_view pattern = patterns[number];
    const auto shared = static_cast<std::size_t>(
        std::ranges::mismatch(pattern, previous).in1 - pattern.begin());
    path.resize(shared + 1);
    for (std::size_t depth = shared; depth < pattern.size(); ++depth) {
      made.push_back({path.back(), count, static_cast<std::uint8_t>(pattern[depth])});
      path.push_back(count++);
    }
    ends.emplace_back(path.back(), static_cast<std::int32_t>(number));
    previous = pattern;
  }

  NameFinder finder;
  const auto states = static_cast<std::size_t>(count);
  // Rows by state, keeping the order made within each: a counting sort.
  auto rowsOf = [&](auto& starts, const auto& items, auto stateOf, auto put) {
    starts.assign(states + 1, 0);
    for (const auto& item : items) ++starts[static_cast<std::size_t>(stateOf(item)) + 1];
    for (std::size_t state = 0; state < states; ++state) starts[state + 1] += starts[state];
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (const auto& item : items) put(next[static_cast<std::size_t>(stateOf(item))]++, item);
  };
  finder.edgeBytes_.resize(made.size());
  finder.edgeTargets_.resize(made.size());
  rowsOf(finder.edgeStart_, made, [](const Made& edge) { return edge.parent; },
         [&](std::uint32_t at, const Made& edge) {
           finder.edgeBytes_[at] = edge.byte;
           finder.edgeTargets_[at] = edge.target;
         });
  made = {};
  finder.outputs_.resize(ends.size());
  rowsOf(finder.outputStart_, ends, [](const auto& end) { return end.first; },
         [&](std::uint32_t at, const auto& end) { finder.outputs_[at] = end.second; });
  ends = {};

  // Failure links breadth first; the root's row is completed so that a
  // missing edge there stays at the root.
  finder.failure_.assign(states, 0);
  finder.outputLink_.assign(states, -1);
  std::deque<std::int32_t> queue;
  for (int byte = 0; byte < 256; ++byte) {
    const std::int32_t target = finder.child(0, static_cast<std::uint8_t>(byte));
    finder.root_[byte] = target < 0 ? 0 : target;
    if (target > 0) queue.push_back(target);
  }
  auto hasOutputs = [&](std::int32_t state) {
    const auto index = static_cast<std::size_t>(state);
    return finder.outputStart_[index + 1] > finder.outputStart_[index];
  };
  while (!queue.empty()) {
    const std::int32_t state = queue.front();
    queue.pop_front();
    const auto index = static_cast<std::size_t>(state);
    for (std::uint32_t edge = finder.edgeStart_[index]; edge < finder.edgeStart_[index + 1]; ++edge) {
      const std::uint8_t byte = finder.edgeBytes_[edge];
      const std::int32_t target = finder.edgeTargets_[edge];
      std::int32_t fallback = finder.failure_[index];
      std::int32_t next = -1;
      while (true) {
        next = fallback == 0 ? finder.root_[byte] : finder.child(fallback, byte);
        if (next >= 0 || fallback == 0) break;
        fallback = finder.failure_[static_cast<std::size_t>(fallback)];
      }
      const auto targetIndex = static_cast<std::size_t>(target);
      finder.failure_[targetIndex] = next;
      finder.outputLink_[targetIndex] = hasOutputs(next) ? next : finder.outputLink_[static_cast<std::size_t>(next)];
      queue.push_back(target);
    }
  }

  finder.emits_.resize(states);
  for (std::size_t state = 0; state < states; ++state) {
    finder.emits_[state] = hasOutputs(static_cast<std::int32_t>(state)) || finder.outputLink_[state] >= 0;
  }

  // Two bitmaps tell the places where no occurrence can begin. The heads:
  // every pattern's first `head` bytes, `head` being the shortest pattern's
  // length, 3 to 8. The pieces: with patterns of at least `shortest` bytes,
  // an occurrence that begins in the `stride` places up to a place holds at
  // that place one of its first `stride` three-byte pieces. So the search
  // tests one place in `stride` by its piece, a place with no such piece
  // rules out all the places before it up to the one tested before, and
  // the others are tested by their heads. A two-byte pattern is marked with
  // every third byte; a one-byte pattern marks everything. Heads are folded
  // where tested; pieces, tested far more often, are marked under each
  // capital spelling instead.
  std::size_t shortest = 3;
  if (!order.empty()) {
    shortest = patterns[order.front()].size();
    for (const std::uint32_t number : order) shortest = std::min(shortest, patterns[number].size());
  }
  finder.stride_ = std::clamp<std::size_t>(shortest - std::min<std::size_t>(shortest, 2), 1, kLongestStride);
  const std::size_t head = std::clamp<std::size_t>(shortest, 3, kLongestHead);
  finder.headMask_ = ~std::uint64_t{0} >> (64 - 8 * head);
  const std::uint64_t all = shortest == 1 ? ~std::uint64_t{0} : 0;
  finder.pieces_.assign(std::size_t{1} << (kPieceBits - 6), all);
  finder.heads_.assign(std::size_t{1} << (kHeadBits - 6), all);
  auto pieceOf = [](std::uint64_t bytes) { return pieceBit(static_cast<std::uint32_t>(bytes)); };
  auto bytesOf = [](std::string_view pattern, std::size_t from, std::size_t count) {
    std::uint64_t bytes = 0;
    for (std::size_t at = 0; at < count; ++at) {
      bytes |= std::uint64_t{static_cast<std::uint8_t>(pattern[from + at])} << (8 * at);
    }
    return bytes;
  };
  for (const std::uint32_t number : order) {
    const std::string_view pattern = patterns[number];
    if (pattern.size() == 2) {
      for (std::uint64_t third = 0; third < 256; ++third) {
        const std::uint64_t bytes = bytesOf(pattern, 0, 2) | third << 16;
        markSpellings(finder.pieces_, bytes, 2, pieceOf);
        mark(finder.heads_, headBit(bytes, finder.headMask_));
      }
      continue;
    }
    if (pattern.size() < 3) continue;
    for (std::size_t at = 0; at < finder.stride_ && at + 3 <= pattern.size(); ++at) {
      markSpellings(finder.pieces_, bytesOf(pattern, at, 3), 3, pieceOf);
    }
    mark(finder.heads_, headBit(bytesOf(pattern, 0, head), finder.headMask_));
  }
  return finder;
}

bool NameFinder::mayHold(const char* place) const {
  const std::uint32_t bit = pieceBit(bytesAt<std::uint32_t>(place));
  return (pieces_[bit >> 6] >> (bit & 63)) & 1;
}

bool NameFinder::mayBegin(const char* place) const {
  const std::uint64_t bit = headBit(bytesAt<std::uint64_t>(place), headMask_);
  return (heads_[bit >> 6] >> (bit & 63)) & 1;
}

std::size_t NameFinder::nextPlace(const char* bytes, std::size_t at, std::size_t size) const {
  const std::size_t stride = stride_;
  while (at + stride + kLongestHead <= size) {
    if (!mayHold(bytes + at + stride - 1)) {
      at += stride;
      continue;
    }
    for (const std::size_t tested = at + stride; at < tested; ++at) {
      if (mayBegin(bytes + at)) return at;
    }
  }
  // Near the end, by the pieces one place at a time up to the last piece.
  while (at + 4 <= size && !mayHold(bytes + at)) ++at;
  return at;
}

std::int32_t NameFinder::child(std::int32_t state, std::uint8_t byte) const {
  const auto index = static_cast<std::size_t>(state);
  const auto first = edgeBytes_.begin() + edgeStart_[index];
  const auto last = edgeBytes_.begin() + edgeStart_[index + 1];
  const auto place = std::lower_bound(first, last, byte);
  if (place == last || *place != byte) return -1;
  return edgeTargets_[static_cast<std::size_t>(place - edgeBytes_.begin())];
}

std::set<std::int32_t> NameFinder::find(std::string_view text) const {
  std::vector<std::int32_t> numbers;
  addFound(text, numbers);
  return std::set<std::int32_t>(numbers.begin(), numbers.end());
}

void NameFinder::addFound(std::string_view text, std::vector<std::int32_t>& numbers) const {
  search<true>(text, numbers);
}

void NameFinder::addFoundWalkingEveryPlace(std::string_view text, std::vector<std::int32_t>& numbers) const {
  search<false>(text, numbers);
}

template <bool skips>
void NameFinder::search(std::string_view text, std::vector<std::int32_t>& numbers) const {
  if (failure_.size() <= 1) return;
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::int32_t state = 0;
  for (std::size_t at = 0; at < size; ++at) {
    if (skips && state == 0) {
      // At the root no occurrence is under way: the places where none can
      // begin are passed over.
      at = nextPlace(bytes, at, size);
      if (at == size) break;
    }
    const std::uint8_t byte = folded(static_cast<std::uint8_t>(bytes[at]));
    while (true) {
      if (state == 0) {
        state = root_[byte];
        break;
      }
      const std::int32_t next = child(state, byte);
      if (next >= 0) {
        state = next;
        break;
      }
      state = failure_[static_cast<std::size_t>(state)];
    }
    if (!emits_[static_cast<std::size_t>(state)]) continue;
    // Every pattern that ends here: the state's own, then those of its
    // failure ancestors that have any.
    for (std::int32_t link = state; link > 0; link = outputLink_[static_cast<std::size_t>(link)]) {
      const auto index = static_cast<std::size_t>(link);
      for (std::uint32_t output = outputStart_[index]; output < outputStart_[index + 1]; ++output) {
        numbers.push_back(outputs_[output]);
      }
    }
  }
}

std::size_t NameFinder::byteSize() const {
  return sizeof(root_) + edgeStart_.size() * sizeof(std::uint32_t) + edgeBytes_.size() +
         edgeTargets_.size() * sizeof(std::int32_t) + failure_.size() * sizeof(std::int32_t) +
         outputLink_.size() * sizeof(std::int32_t) + outputStart_.size() * sizeof(std::uint32_t) +
         outputs_.size() * sizeof(std::int32_t) + (pieces_.size() + heads_.size()) * sizeof(std::uint64_t) +
         emits_.size();
}

}  // namespace nuvaro::core
