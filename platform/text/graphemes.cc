// Extended grapheme clusters through ICU's character break iterator, asked
// only about the stretches where a rule can join two scalars.
//
// Between most neighbouring scalars a boundary is certain from their
// Grapheme_Cluster_Break values alone: after a control, CR or LF (CR LF
// aside), and after an "Other" scalar unless an Extend, ZWJ or SpacingMark
// follows. Every rule of ICU's that keeps two neighbours together has a mark
// or joiner as the second of them, or as the first something else: CR before
// LF, Prepend, Hangul jamo, a regional indicator, the ZWJ of an emoji
// sequence, the virama of an Indic conjunct. Those pairs go to ICU. ICU finds
// each boundary by reading forward from the one before, never further back,
// so a fresh iterator started at any known boundary answers exactly as one
// reading from the start would.
#include "platform/text/graphemes.h"

#include <array>
#include <cstdint>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucpmap.h>
#include <unicode/utext.h>

#include "platform/text/icu_chunks.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

// This thread's break iterator (ICU's are not thread-safe), cloned from one
// prototype built once, with the UText it reads through, reused so that
// opening text does not allocate each time.
struct ThreadBreaker {
  std::unique_ptr<icu::BreakIterator> iterator;
  UText utext = UTEXT_INITIALIZER;

  explicit ThreadBreaker(const icu::BreakIterator* prototype)
      : iterator(prototype != nullptr ? prototype->clone() : nullptr) {}
  ~ThreadBreaker() { utext_close(&utext); }
  ThreadBreaker(const ThreadBreaker&) = delete;
  ThreadBreaker& operator=(const ThreadBreaker&) = delete;
};

// Null only when ICU's data cannot be loaded.
ThreadBreaker* threadBreaker() {
  static const std::unique_ptr<const icu::BreakIterator> prototype = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) made.reset();
    return std::unique_ptr<const icu::BreakIterator>(std::move(made));
  }();
  thread_local ThreadBreaker breaker(prototype.get());
  return breaker.iterator != nullptr ? &breaker : nullptr;
}

// What a scalar's Grapheme_Cluster_Break value says about the boundaries
// next to it, as far as pairs decide them.
enum class PairClass : std::uint8_t {
  other,    // "Other": a boundary follows unless a joining scalar does
  hard,     // Control, CR, LF: a boundary always follows (CR LF aside)
  joining,  // Extend, ZWJ, SpacingMark: never a certain boundary before it
  special,  // Prepend, Hangul jamo and syllables, regional indicators
};

PairClass pairClass(std::int32_t clusterBreak) {
  switch (clusterBreak) {
    case U_GCB_OTHER: return PairClass::other;
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF: return PairClass::hard;
    case U_GCB_EXTEND:
    case U_GCB_ZWJ:
    case U_GCB_SPACING_MARK: return PairClass::joining;
    default: return PairClass::special;
  }
}

// ICU's Grapheme_Cluster_Break map (owned by ICU), and the pair classes of
// the Basic Multilingual Plane packed four to a byte, built from it once:
// looking the map up costs several times more than the rest of the walk.
struct PairClasses {
  const UCPMap* map = nullptr;
  std::array<std::uint8_t, 0x10000 / 4> packed{};

  PairClasses() {
    UErrorCode status = U_ZERO_ERROR;
    map = u_getIntPropertyMap(UCHAR_GRAPHEME_CLUSTER_BREAK, &status);
    if (U_FAILURE(status)) {
      map = nullptr;
      return;
    }
    for (UChar32 start = 0; start <= 0xFFFF;) {
      std::uint32_t value = 0;
      const UChar32 end = ucpmap_getRange(map, start, UCPMAP_RANGE_NORMAL, 0, nullptr, nullptr, &value);
      const auto bits = static_cast<std::uint8_t>(pairClass(static_cast<std::int32_t>(value)));
      for (UChar32 c = start; c <= end && c <= 0xFFFF; ++c) {
        packed[static_cast<std::size_t>(c) / 4] |= static_cast<std::uint8_t>(bits << (2 * (c % 4)));
      }
      start = end + 1;
    }
  }

  PairClass of(char32_t scalar) const {
    if (scalar <= 0xFFFF) return static_cast<PairClass>((packed[scalar / 4] >> (2 * (scalar % 4))) & 3);
    return pairClass(static_cast<std::int32_t>(ucpmap_get(map, static_cast<UChar32>(scalar))));
  }
};

const PairClasses* pairClasses() {
  static const PairClasses classes;
  return classes.map != nullptr ? &classes : nullptr;
}

// True when there is a boundary between scalars of these classes whatever
// the text around them (CR LF, both ASCII, is decided by the caller).
bool certainBoundaryBetween(PairClass first, PairClass second) {
  return first == PairClass::hard || (first == PairClass::other && second != PairClass::joining);
}

bool isAsciiByte(char byte) { return static_cast<unsigned char>(byte) < 0x80; }

// True when the boundary at `offset` is followed by a certain one, so the
// pairwise reading can take over there from ICU.
bool certainBoundaryFollows(std::string_view text, std::size_t offset) {
  const DecodedScalar first = decodeScalar(text, offset);
  const std::size_t next = offset + first.length;
  if (next == text.size()) return true;
  if (isAsciiByte(text[offset]) && isAsciiByte(text[next])) return !(text[offset] == '\r' && text[next] == '\n');
  const PairClasses* classes = pairClasses();
  return classes != nullptr && certainBoundaryBetween(classes->of(first.scalar), classes->of(decodeScalar(text, next).scalar));
}

// Reports the boundaries after the boundary `start` through `onBoundary`, up
// to one the pairwise reading can take over from; returns that boundary, or
// npos when `onBoundary` asked to stop.
template <class OnBoundary>
std::size_t walkWithIcu(std::string_view text, std::size_t start, OnBoundary& onBoundary) {
  const std::size_t end = detail::icuChunkEnd(text, start);
  ThreadBreaker* breaker = threadBreaker();
  icu::BreakIterator* iterator = breaker != nullptr ? breaker->iterator.get() : nullptr;
  UErrorCode status = U_ZERO_ERROR;
  if (iterator != nullptr) {
    utext_openUTF8(&breaker->utext, text.data() + start, static_cast<std::int64_t>(end - start), &status);
    iterator->setText(&breaker->utext, status);  // keeps its own shallow clone
  }
  if (iterator == nullptr || U_FAILURE(status)) {
    // Without ICU's data the best remaining answer is one cluster per scalar.
    const std::size_t next = start + decodeScalar(text, start).length;
    return onBoundary(next) ? next : std::string_view::npos;
  }

  for (std::int32_t next = iterator->next(); next != icu::BreakIterator::DONE; next = iterator->next()) {
    const std::size_t boundary = start + static_cast<std::size_t>(next);
    if (!onBoundary(boundary)) return std::string_view::npos;
    if (boundary == text.size() || certainBoundaryFollows(text, boundary)) return boundary;
  }
  return end;
}

// Calls `onBoundary(offset)` for each boundary after 0, ascending, until it
// returns false.
template <class OnBoundary>
void forEachBoundary(std::string_view text, OnBoundary onBoundary) {
  const std::size_t size = text.size();
  // The class table is built on first need, so ASCII-only callers (and a
  // program's start-up) never pay for it.
  const PairClasses* classes = nullptr;
  bool classesLoaded = false;
  std::size_t i = 0;  // always a boundary
  while (i < size) {
    // Runs of ASCII: a boundary between any two characters except CR LF.
    if (isAsciiByte(text[i])) {
      const std::size_t next = i + 1;
      if (next == size) {
        onBoundary(size);
        return;
      }
      if (isAsciiByte(text[next])) {
        const std::size_t boundary = text[i] == '\r' && text[next] == '\n' ? next + 1 : next;
        if (!onBoundary(boundary)) return;
        i = boundary;
        continue;
      }
    }
    // Otherwise decide by pair classes while they are decisive, until the
    // next ASCII character or a pair only ICU can decide.
    if (!classesLoaded) {
      classes = pairClasses();
      classesLoaded = true;
    }
    bool decisive = classes != nullptr;
    if (decisive) {
      DecodedScalar first = decodeScalar(text, i);
      PairClass firstClass = classes->of(first.scalar);
      while (true) {
        const std::size_t next = i + first.length;
        if (next == size) {
          onBoundary(size);
          return;
        }
        const DecodedScalar second = decodeScalar(text, next);
        const PairClass secondClass = classes->of(second.scalar);
        decisive = certainBoundaryBetween(firstClass, secondClass);
        if (!decisive) break;
        if (!onBoundary(next)) return;
        i = next;
        if (isAsciiByte(text[i])) break;
        first = second;
        firstClass = secondClass;
      }
    }
    if (decisive) continue;
    i = walkWithIcu(text, i, onBoundary);
    if (i == std::string_view::npos) return;
  }
}

// The byte offset of the boundary after `count` clusters (the end when the
// text has fewer).
std::size_t offsetAfter(std::string_view text, std::size_t count) {
  if (count == 0) return 0;
  std::size_t offset = text.size();
  std::size_t seen = 0;
  forEachBoundary(text, [&](std::size_t boundary) {
    if (++seen < count) return true;
    offset = boundary;
    return false;
  });
  return offset;
}

}  // namespace

std::size_t graphemeCount(std::string_view text) {
  std::size_t count = 0;
  forEachBoundary(text, [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

bool graphemeCountExceeds(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  forEachBoundary(text, [&](std::size_t) { return ++count <= limit; });
  return count > limit;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  forEachBoundary(text, [&](std::size_t boundary) {
    boundaries.push_back(boundary);
    return true;
  });
  return boundaries;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
  return text.substr(0, offsetAfter(text, count));
}

std::string_view graphemeSlice(std::string_view text, std::size_t start, std::size_t count) {
  std::size_t seen = 0;
  std::size_t from = start == 0 ? 0 : text.size();
  std::size_t to = text.size();
  if (count == 0) {
    from = offsetAfter(text, start);
    return text.substr(from, 0);
  }
  forEachBoundary(text, [&](std::size_t boundary) {
    ++seen;
    if (seen == start) from = boundary;
    if (seen > start && seen - start == count) {
      to = boundary;
      return false;
    }
    return true;
  });
  return text.substr(from, to - from);
}

std::string_view graphemeSuffix(std::string_view text, std::size_t count) {
  if (count == 0) return text.substr(text.size());
  const std::size_t total = graphemeCount(text);
  if (count >= total) return text;
  return text.substr(offsetAfter(text, total - count));
}

std::string_view droppingFirstGraphemes(std::string_view text, std::size_t count) {
  return text.substr(graphemePrefix(text, count).size());
}

std::string_view droppingLastGraphemes(std::string_view text, std::size_t count) {
  return text.substr(0, text.size() - graphemeSuffix(text, count).size());
}

std::vector<std::string_view> graphemes(std::string_view text) {
  std::vector<std::string_view> clusters;
  std::size_t previous = 0;
  forEachBoundary(text, [&](std::size_t boundary) {
    clusters.push_back(text.substr(previous, boundary - previous));
    previous = boundary;
    return true;
  });
  return clusters;
}

}  // namespace nuvaro::platform
