/*
 * Turns drafted speaker names into accepted ones by checking each against the transcript line it
 * cites. A draft is cleaned of outer white space and honorifics, tested for plausibility, and then
 * matched to its line: either the speaker introduces themselves there, or somebody else addresses
 * them and they answer next. Drafts are taken in line order, and a name or a key is accepted at
 * most once, so the earliest usable draft wins. Keys and names are compared in canonical form, so
 * differently encoded spellings of one text count as the same.
 */
#include "core/capture/speaker_names.h"

#include "core/common/white_space.h"

#include <algorithm>
#include <array>
#include <set>

#include "core/common/raw_value_json.h"
#include "platform/text/canonical_text.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/text_search.h"
#include "platform/text/trimming.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

constexpr std::string_view kSelfKey = "self";
constexpr std::string_view kHonorific = "さん";
constexpr std::size_t kHonorificLength = 2;  // characters
constexpr std::string_view kFormalHonorific = "様";
constexpr std::size_t kMaxNameLength = 10;
// A self-introduction counts only among the speaker's first lines: later on,
// "田中です" is more likely an answer than a name.
constexpr std::int64_t kIntroductionLines = 5;

// Words the model mistakes for names.
constexpr std::array<std::string_view, 8> kNotNames{"自分", "相手", "以上", "大丈夫", "了解", "承知", "結構", "問題"};
// Characters no name holds: they mark a phrase rather than a name.
constexpr std::array<std::string_view, 5> kNotNameCharacters{"の", "、", "。", " ", "\u3000"};
constexpr std::array<std::string_view, 3> kIntroductionEndings{"です", "と申します", "でございます"};
constexpr std::string_view kBeforeAddress = "、";
constexpr std::array<std::string_view, 4> kAfterAddress{"、", "？", "?", "って"};

// The CJK Unified Ideographs block and the Katakana block. Hiragana and Latin letters fall
// outside, so a name written in them alone fails.
bool isNameScript(char32_t scalar) {
  return (scalar >= 0x4E00 && scalar <= 0x9FFF) || (scalar >= 0x30A0 && scalar <= 0x30FF);
}

// Compares bytes, so the caller passes text already in NFC.
template <std::size_t N>
bool isOneOf(std::string_view canonical, const std::array<std::string_view, N>& texts) {
  return std::find(texts.begin(), texts.end(), canonical) != texts.end();
}

std::string keyOf(const Segment& segment) {
  return platform::canonicalKey(speakerKeyOrRoleName(segment.speakerID, segment.speakerRole));
}

bool introducesThemselves(std::string_view name, std::string_view line) {
  const platform::CharacterText text(line);
  return std::any_of(kIntroductionEndings.begin(), kIntroductionEndings.end(), [&](std::string_view ending) {
    // Name and ending are joined before normalising, because characters may compose across the
    // join. The match may lie anywhere in the line.
    return text.find(platform::nfc(std::string(name) + std::string(ending)), 0).has_value();
  });
}

}  // namespace

std::string_view rawValue(SpeakerNameSource source) { return platform::rawValue(SpeakerName::kSourceRawValues, source); }

nlohmann::json toJson(SpeakerNameSource source) { return rawValueJson(SpeakerName::kSourceRawValues, source); }

bool operator==(const SpeakerNameDraft& a, const SpeakerNameDraft& b) {
  return platform::canonicallyEqual(a.speakerKey, b.speakerKey) && platform::canonicallyEqual(a.name, b.name) &&
         a.lineNumber == b.lineNumber;
}

bool operator==(const AcceptedSpeakerName& a, const AcceptedSpeakerName& b) {
  return platform::canonicallyEqual(a.speakerKey, b.speakerKey) && platform::canonicallyEqual(a.name, b.name) &&
         a.source == b.source && platform::canonicallyEqual(a.segmentID, b.segmentID);
}

namespace SpeakerName {

std::optional<SpeakerNameSource> sourceFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kSourceRawValues, text);
}

std::expected<SpeakerNameSource, platform::JsonError> sourceFromJson(const nlohmann::json& value,
                                                                    std::string_view path) {
  return rawValueFromJson(kSourceRawValues, value, path);
}

std::vector<AcceptedSpeakerName> resolve(std::span<const SpeakerNameDraft> drafts, std::span<const Segment> segments,
                                         std::int64_t& unusableSpeakerName) {
  std::vector<const SpeakerNameDraft*> ordered;
  ordered.reserve(drafts.size());
  for (const SpeakerNameDraft& draft : drafts) ordered.push_back(&draft);
  // Stable, so drafts citing the same line keep the order they came in and the first of them gets
  // the first chance.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const SpeakerNameDraft* a, const SpeakerNameDraft* b) { return a->lineNumber < b->lineNumber; });

  std::vector<AcceptedSpeakerName> accepted;
  std::set<std::string> names;
  std::set<std::string> keys;
  for (const SpeakerNameDraft* draft : ordered) {
    std::string name = cleaned(draft->name);
    const auto found = source(name, draft->speakerKey, draft->lineNumber, segments);
    // A rejected draft reserves neither its name nor its key, so a later draft may still take
    // them. The counter is added to, not reset, and keeps the caller's earlier total.
    if (!found || names.contains(platform::canonicalKey(name)) || keys.contains(platform::canonicalKey(draft->speakerKey))) {
      ++unusableSpeakerName;
      continue;
    }
    // Has to precede the move of `name` into the result below.
    names.insert(platform::canonicalKey(name));
    keys.insert(platform::canonicalKey(draft->speakerKey));
    // `source` accepted the line number, so it is within the segments.
    const Segment& line = segments[static_cast<std::size_t>(draft->lineNumber - 1)];
    accepted.push_back({draft->speakerKey, std::move(name), *found, line.id});
  }
  return accepted;
}

std::string cleaned(std::string_view name) {
  std::string_view text = platform::trimmed(name, isWhiteSpaceOrLineBreak);
  // More than two characters are required so that something remains: "田中さん" becomes "田中", but "さん"
  // alone stays.
  if (platform::hasCharacterSuffix(text, kHonorific) && platform::graphemeCountExceeds(text, kHonorificLength)) {
    text = platform::droppingLastGraphemes(text, kHonorificLength);
  }
  // Runs on the result of the step above, so "田中様さん" loses both endings; "様" alone stays.
  if (platform::hasCharacterSuffix(text, kFormalHonorific) && platform::graphemeCountExceeds(text, 1)) {
    text = platform::droppingLastGraphemes(text, 1);
  }
  return std::string(text);
}

bool isPlausible(std::string_view name) {
  // Decided on the canonical composition so that equivalent spellings get
  // the same answer.
  const std::string canonical = platform::nfc(name);
  // Counts graphemes, not bytes: ten are allowed, eleven are not.
  if (canonical.empty() || platform::graphemeCountExceeds(canonical, kMaxNameLength)) return false;
  if (isOneOf(canonical, kNotNames)) return false;
  for (std::string_view character : platform::graphemes(canonical)) {
    if (isOneOf(character, kNotNameCharacters)) return false;
  }
  const std::u32string scalars = platform::scalars(canonical);
  return std::any_of(scalars.begin(), scalars.end(), isNameScript);
}

bool isAddressed(std::string_view name, std::string_view line) {
  const platform::CharacterText text(line);
  const std::string needle = platform::nfc(std::string(name) + std::string(kHonorific));
  // Goes on behind the previous match, since an early mention may not be an address while a later
  // one is: in "田中さんは、田中さん、" only the second counts.
  for (auto at = text.find(needle, 0); at; at = text.find(needle, *at + needle.size())) {
    // Rejects a name that is the tail of a longer one: "中さん" inside "田中さん" follows "田", not "、".
    const bool standsAlone = *at == 0 || text.characterBefore(*at) == kBeforeAddress;
    const std::size_t end = *at + needle.size();
    const bool isFollowed = std::any_of(kAfterAddress.begin(), kAfterAddress.end(),
                                        [&](std::string_view after) { return text.hasPrefixAt(end, after); });
    if (standsAlone && isFollowed) return true;
  }
  return false;
}

std::optional<SpeakerNameSource> source(std::string_view name, std::string_view speakerKey, std::int64_t lineNumber,
                                        std::span<const Segment> segments) {
  if (platform::canonicallyEqual(speakerKey, kSelfKey)) return std::nullopt;
  if (!isPlausible(name)) return std::nullopt;
  // The lower bound is tested first, so the cast to unsigned never sees a negative number. Lines
  // count from 1.
  if (lineNumber < 1 || static_cast<std::uint64_t>(lineNumber) > segments.size()) return std::nullopt;
  const std::size_t index = static_cast<std::size_t>(lineNumber - 1);
  const std::string key = platform::canonicalKey(speakerKey);
  const Segment& line = segments[index];

  // The cited line's speaker selects the rule: on their own line only an introduction counts, and
  // an address is not tried.
  if (keyOf(line) == key) {
    if (!introducesThemselves(name, line.text)) return std::nullopt;
    // Counts the speaker's own lines before this one, not all lines of the transcript: their fifth
    // line has 4 earlier and passes, the sixth has 5 and fails.
    const auto earlier = std::count_if(segments.begin(), segments.begin() + static_cast<std::ptrdiff_t>(index),
                                       [&](const Segment& segment) { return keyOf(segment) == key; });
    if (earlier < kIntroductionLines) return SpeakerNameSource::introduction;
    return std::nullopt;
  }
  // Another speaker said the name: it counts when the named speaker answers
  // on the very next line.
  if (index + 1 >= segments.size()) return std::nullopt;
  if (keyOf(segments[index + 1]) != key) return std::nullopt;
  if (!isAddressed(name, line.text)) return std::nullopt;
  return SpeakerNameSource::reference;
}

}  // namespace SpeakerName

}  // namespace nuvaro::core
