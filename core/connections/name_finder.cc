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

// The beginnings bitmap: 2^17 bits (16 KB), so that it stays in the
// first-level cache while a few thousand first-byte triples (each under its
// capital spellings too) leave most bits clear.
constexpr int kBeginningBits = 17;

constexpr std::uint32_t beginningBit(std::uint32_t bytes) {
  return ((bytes & 0xFFFFFFu) * 0x9E3779B1u) >> (32 - kBeginningBits);
}

// The text bytes that read as `byte`: itself, and its capital for a to z; none
// for a capital, which no folded text holds.
std::vector<std::uint8_t> spellingsOf(std::uint8_t byte) {
  if (byte >= 'A' && byte <= 'Z') return {};
  if (byte >= 'a' && byte <= 'z') return {byte, static_cast<std::uint8_t>(byte - 0x20)};
  return {byte};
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

  // Every text byte triple that may begin an occurrence: a pattern's first
  // three bytes, a two-byte pattern's with any third, under every spelling;
  // a one-byte pattern may begin anywhere.
  finder.beginnings_.assign(std::size_t{1} << (kBeginningBits - 6), 0);
  auto mark = [&](std::uint32_t bytes) {
    const std::uint32_t bit = beginningBit(bytes);
    finder.beginnings_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  };
  for (const std::uint32_t number : order) {
    const std::string_view pattern = patterns[number];
    const std::vector<std::uint8_t> first = spellingsOf(static_cast<std::uint8_t>(pattern[0]));
    if (pattern.size() == 1) {
      if (!first.empty()) std::ranges::fill(finder.beginnings_, ~std::uint64_t{0});
      continue;
    }
    const std::vector<std::uint8_t> second = spellingsOf(static_cast<std::uint8_t>(pattern[1]));
    std::vector<std::uint8_t> third;
    if (pattern.size() == 2) {
      for (int byte = 0; byte < 256; ++byte) third.push_back(static_cast<std::uint8_t>(byte));
    } else {
      third = spellingsOf(static_cast<std::uint8_t>(pattern[2]));
    }
    for (const std::uint8_t a : first) {
      for (const std::uint8_t b : second) {
        for (const std::uint8_t c : third) mark(a | std::uint32_t{b} << 8 | std::uint32_t{c} << 16);
      }
    }
  }
  return finder;
}

bool NameFinder::mayBegin(std::uint32_t bytes) const {
  const std::uint32_t bit = beginningBit(bytes);
  return (beginnings_[bit >> 6] >> (bit & 63)) & 1;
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
  if (failure_.size() <= 1) return;
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::int32_t state = 0;
  for (std::size_t at = 0; at < size; ++at) {
    if (state == 0) {
      // At the root no occurrence is under way, so a place where none can
      // begin is passed over: six places tested at once from eight bytes,
      // then one by one up to the first that may begin one.
      while (at + 8 <= size) {
        const auto word = bytesAt<std::uint64_t>(bytes + at);
        bool any = false;
        for (int place = 0; place < 6; ++place) any |= mayBegin(static_cast<std::uint32_t>(word >> (8 * place)));
        if (any) break;
        at += 6;
      }
      while (at + 4 <= size && !mayBegin(bytesAt<std::uint32_t>(bytes + at))) ++at;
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
         outputs_.size() * sizeof(std::int32_t) + beginnings_.size() * sizeof(std::uint64_t) + emits_.size();
}

}  // namespace nuvaro::core
