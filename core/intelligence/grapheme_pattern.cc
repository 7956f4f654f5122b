/*
 * Runs ICU regular expressions over whole grapheme clusters instead of code points. A Subject maps
 * the text to one scalar per cluster, ICU matches on that mapped form, and matchAt turns the
 * positions back into byte offsets of the original text. A pattern is compiled once in the
 * constructor, and a matching call builds its own Subject and matcher. Matched groups are copied
 * from the original text, so the mapping does not show in results.
 */
#include "core/intelligence/grapheme_pattern.h"

#include <cstdio>
#include <cstdlib>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

// The stand-in for a cluster that no single scalar represents.
constexpr UChar32 kClusterStandIn = 0xE000;

// The searched text as the regular-expression engine sees it: one scalar per
// cluster, and the way back from UTF-16 positions to byte offsets.
struct Subject {
  std::vector<std::size_t> boundaries;      // byte offset of each cluster, and the end
  icu::UnicodeString mapped;                // one scalar per cluster
  // A scalar outside the basic plane takes two UTF-16 units, so positions and clusters drift
  // apart. For "a😀b" the boundaries are {0, 1, 5, 6} and this table is {0, 1, 1, 2, 3}; a match on
  // units 1 to 3 becomes bytes 1 to 5.
  std::vector<std::size_t> clusterAtUnit;   // UTF-16 position -> cluster index

  explicit Subject(std::string_view text) : boundaries(platform::graphemeBoundaries(text)) {
    // Relies on `boundaries` holding at least the end offset, for empty text too; with no entry
    // the subtraction would wrap around.
    const std::size_t clusters = boundaries.size() - 1;
    clusterAtUnit.reserve(clusters + 1);
    for (std::size_t i = 0; i < clusters; ++i) {
      const std::string_view cluster = text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
      UChar32 standIn = kClusterStandIn;
      if (cluster == "\r\n") {
        standIn = '\n';
      } else {
        const std::u32string composed = platform::scalars(platform::nfc(cluster));
        if (composed.size() == 1) standIn = static_cast<UChar32>(composed.front());
      }
      clusterAtUnit.push_back(i);
      if (U16_LENGTH(standIn) == 2) clusterAtUnit.push_back(i);
      mapped.append(standIn);
    }
    // The extra entry lets a match that ends at the end of the text be mapped back.
    clusterAtUnit.push_back(clusters);
  }

  std::size_t byteOffset(int32_t unit) const { return boundaries[clusterAtUnit[static_cast<std::size_t>(unit)]]; }
};

// A pattern that does not compile ends the program, so patterns must come from the code and not
// from input.
[[noreturn]] void patternBug(std::string_view pattern) {
  std::fprintf(stderr, "invalid built-in pattern: %.*s\n", static_cast<int>(pattern.size()), pattern.data());
  std::abort();
}

PatternMatch matchAt(const icu::RegexMatcher& matcher, const Subject& subject, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  PatternMatch match;
  match.begin = subject.byteOffset(matcher.start(status));
  match.end = subject.byteOffset(matcher.end(status));
  const int32_t groups = matcher.groupCount();
  match.groups.reserve(static_cast<std::size_t>(groups) + 1);
  for (int32_t g = 0; g <= groups; ++g) {
    const int32_t start = matcher.start(g, status);
    // ICU reports a start of -1 for a group that took no part in the match. The status is reset
    // because ICU calls do nothing once it holds a failure, which would lose the remaining groups.
    if (U_FAILURE(status) || start < 0) {
      match.groups.emplace_back(std::nullopt);
      status = U_ZERO_ERROR;
      continue;
    }
    const std::size_t from = subject.byteOffset(start);
    const std::size_t to = subject.byteOffset(matcher.end(g, status));
    match.groups.emplace_back(std::string(text.substr(from, to - from)));
  }
  return match;
}

}  // namespace

struct GraphemePattern::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;

  // An ICU matcher refers to its input string without copying it, so `subject` must outlive the
  // matcher; callers declare the subject first for that reason.
  std::unique_ptr<icu::RegexMatcher> matcher(const Subject& subject) const {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(subject.mapped, status));
    if (U_FAILURE(status)) std::abort();
    return m;
  }
};

GraphemePattern::GraphemePattern(std::string_view pattern) : compiled_(std::make_unique<Compiled>()) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  compiled_->pattern.reset(icu::RegexPattern::compile(source, 0, parseError, status));
  if (U_FAILURE(status) || !compiled_->pattern) patternBug(pattern);
}

// Defaulted here, where Compiled is a complete type, as destroying the unique_ptr requires.
GraphemePattern::~GraphemePattern() = default;

std::optional<PatternMatch> GraphemePattern::wholeMatch(std::string_view text) const {
  const Subject subject(text);
  auto matcher = compiled_->matcher(subject);
  UErrorCode status = U_ZERO_ERROR;
  if (!matcher->matches(status) || U_FAILURE(status)) return std::nullopt;
  return matchAt(*matcher, subject, text);
}

std::optional<PatternMatch> GraphemePattern::firstMatch(std::string_view text) const {
  const Subject subject(text);
  auto matcher = compiled_->matcher(subject);
  if (!matcher->find()) return std::nullopt;
  return matchAt(*matcher, subject, text);
}

std::string GraphemePattern::replacingAll(std::string_view text, std::string_view replacement) const {
  return replacing(text, replacement, -1);
}

std::string GraphemePattern::replacingAllWithGroup(std::string_view text, int group) const {
  return replacing(text, {}, group);
}

// A negative `group` selects `replacement`, which is inserted literally, so "$1" in it has no
// special meaning. Otherwise a match is replaced by that group's text, or removed when the group
// did not take part or does not exist.
std::string GraphemePattern::replacing(std::string_view text, std::string_view replacement, int group) const {
  const Subject subject(text);
  auto matcher = compiled_->matcher(subject);
  std::string out;
  out.reserve(text.size());
  // Bytes before this offset are already handled. Replacing digit runs in "a1b22" with "#" copies
  // "a", adds "#", moves to 2, copies "b", adds "#" and moves to 5, giving "a#b#".
  std::size_t copied = 0;
  while (matcher->find()) {
    const PatternMatch match = matchAt(*matcher, subject, text);
    out.append(text.substr(copied, match.begin - copied));
    if (group < 0) {
      out.append(replacement);
    } else if (static_cast<std::size_t>(group) < match.groups.size() && match.groups[group]) {
      out.append(*match.groups[group]);
    }
    copied = match.end;
  }
  // Copies the tail after the last match, or the whole text when nothing matched.
  out.append(text.substr(copied));
  return out;
}

}  // namespace nuvaro::core
