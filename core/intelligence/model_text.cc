/*
 * Strips evidence notes and cited line numbers out of a model's answer, and checks a text against
 * evidence character by character. The cleaning is a chain of pattern passes over one string,
 * where later patterns rely on what earlier passes have left, so their order matters. The patterns
 * are constant, shared by all calls and built on first use. The evidence check looks at content
 * characters alone and compares them in NFC.
 */
#include "core/intelligence/model_text.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

#include "core/intelligence/grapheme_pattern.h"
#include "core/intelligence/number_reading.h"
#include "core/intelligence/text_matching.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

struct Patterns {
  GraphemePattern whiteSpaceRun{"[\\p{White_Space}]+"};
  // The colon, bracket or digit required after 根拠 keeps ordinary prose such as "(根拠のある話)" in the
  // text.
  GraphemePattern closedNote{" ?[（(] ?根拠 ?[\\:：\\[［\\d][^（(）)]*[）)]"};
  GraphemePattern openNote{" ?[（(] ?根拠 ?[\\:：\\[［\\d].*\\z"};
  GraphemePattern trailingNote{"(^|[。．.]) ?根拠 ?[\\:：].*\\z"};
  GraphemePattern bracketedLines{" ?[\\[［] ?\\d+(?: ?[,、，・\\-〜~] ?\\d+)* ?[\\]］]"};
  GraphemePattern emptyParentheses{"[（(][ ,、，]*[）)]"};
  GraphemePattern finalCitation{" ?[（(] ?(\\d+(?: ?[,、，・] ?\\d+)*) ?(?:行目)? ?[）)](?=[。．.]? ?\\z)"};
  GraphemePattern spaceBeforeStop{" (?=[。、．，.,])"};
};

const Patterns& patterns() {
  static const Patterns built;
  return built;
}

bool isContentScalar(char32_t c) {
  if (c >= 0x4E00 && c <= 0x9FFF) return true;
  if (c >= 0x30A1 && c <= 0x30FA) return true;
  return c <= 0x303F && platform::isAlphanumeric(c);
}

// True when every run of digits in the citation reads as a number that is
// one of `lines`.
bool citesOnly(std::string_view citation, std::span<const std::int64_t> lines) {
  bool any = false;
  std::string run;
  auto flush = [&]() {
    if (run.empty()) return true;
    any = true;
    // A run holding digits outside ASCII reads as none, so the citation counts as not matching
    // `lines`.
    const auto number = readDecimal(run);
    run.clear();
    return number && std::find(lines.begin(), lines.end(), *number) != lines.end();
  };
  for (const std::string_view character : platform::graphemes(citation)) {
    const std::u32string s = platform::scalars(character);
    if (s.size() == 1 && platform::isDecimalDigit(s.front())) {
      run.append(character);
    } else if (!flush()) {
      return false;
    }
  }
  // flush() comes first because it may set `any` for a run that ends the citation, as the "5" in
  // "2, 5" does.
  return flush() && any;
}

}  // namespace

bool isContentCharacter(std::string_view character) {
  // カ followed by U+3099 composes to ガ (U+30AC), which is in range; left apart, the mark would
  // fail the test.
  const std::u32string s = platform::scalars(platform::nfc(character));
  return !s.empty() && std::all_of(s.begin(), s.end(), isContentScalar);
}

std::string cleanModelText(std::string_view text, std::span<const std::int64_t> lines, std::int64_t limit) {
  const std::size_t kept = clampedLimit(limit);
  // Falls back to `kept` where four times it would wrap around.
  const std::size_t looked = kept > std::numeric_limits<std::size_t>::max() / 4 ? kept : kept * 4;
  std::string s(platform::graphemePrefix(text, looked));
  const Patterns& p = patterns();
  // Must run first: the later patterns allow for single plain spaces, and their "." stops at line
  // breaks, which this pass turns into spaces.
  s = p.whiteSpaceRun.replacingAll(s, " ");
  s = p.closedNote.replacingAll(s, "");
  // Runs after the closed notes because it deletes up to the end of the text, and would take the
  // words following a closed note too.
  s = p.openNote.replacingAll(s, "");
  // Group 1 puts back the stop before the note: "完了。根拠: 3行目" becomes "完了。".
  s = p.trailingNote.replacingAllWithGroup(s, 1);
  s = p.bracketedLines.replacingAll(s, "");
  // Clears what the previous pass can leave behind: "([1], [2])" is "(,)" by now.
  s = p.emptyParentheses.replacingAll(s, "");
  // With 2 and 5 in `lines`, "完了 (2, 5)。" becomes "完了。"; with 2 alone the text stays as it is.
  if (const auto citation = p.finalCitation.firstMatch(s)) {
    if (citation->groups[1] && citesOnly(*citation->groups[1], lines)) s.erase(citation->begin, citation->end - citation->begin);
  }
  s = p.spaceBeforeStop.replacingAll(s, "");
  return std::string(platform::graphemePrefix(platform::trimmedWhiteSpace(s), kept));
}

bool isSupportedByEvidence(std::string_view text, std::span<const std::string> evidence) {
  std::vector<std::unordered_set<std::string>> evidenceCharacters;
  bool built = false;
  for (const std::string_view character : platform::graphemes(text)) {
    if (!isContentCharacter(character)) continue;
    if (!built) {
      // Built only once a content character needs it.
      for (const std::string& line : evidence) {
        std::unordered_set<std::string> set;
        for (const std::string_view c : platform::graphemes(line)) set.insert(platform::nfc(c));
        evidenceCharacters.push_back(std::move(set));
      }
      built = true;
    }
    const std::string key = platform::nfc(character);
    // One shared character in one line is enough: the 議 of "会議" is found in "議事録".
    for (const auto& set : evidenceCharacters) {
      if (set.contains(key)) return true;
    }
  }
  return false;
}

}  // namespace nuvaro::core
