// Speaker names taken from a conversation: the enrichment model's proposals,
// the accepted names, and the resolver that checks each proposal against the
// transcript (a self-introduction, or a form of address answered on the next
// line) before accepting it.
//
// Texts compare under canonical equivalence and lengths count user-perceived
// characters (extended grapheme clusters) throughout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/capture/segment.h"
#include "core/capture/speaker_keys.h"
#include "platform/json/reader.h"
#include "platform/text/raw_values.h"

namespace nuvaro::core {

// How an accepted name was found; stored and coded as its raw text.
enum class SpeakerNameSource {
  introduction,  // the speaker said the name about themselves
  reference,     // another speaker addressed the speaker by the name
};

// "introduction" or "reference".
std::string_view rawValue(SpeakerNameSource source);

// The JSON form: the raw text as one string.
nlohmann::json toJson(SpeakerNameSource source);

// One name the model proposed for a speaker, at a 1-based transcript line.
// Equal when the key and name are canonically equivalent and the lines equal.
struct SpeakerNameDraft {
  std::string speakerKey;
  std::string name;  // as the model wrote it
  std::int64_t lineNumber = 0;
  friend bool operator==(const SpeakerNameDraft& a, const SpeakerNameDraft& b);
};

// One accepted speaker name. Equal when the texts are canonically equivalent
// and the sources equal.
struct AcceptedSpeakerName {
  std::string speakerKey;
  std::string name;  // cleaned
  SpeakerNameSource source = SpeakerNameSource::introduction;
  std::string segmentID;  // the segment on the draft's line (the one holding the name)
  friend bool operator==(const AcceptedSpeakerName& a, const AcceptedSpeakerName& b);
};

namespace SpeakerName {

inline constexpr platform::RawValueTable<SpeakerNameSource, 2> kSourceRawValues{{
    {SpeakerNameSource::introduction, "introduction"},
    {SpeakerNameSource::reference, "reference"},
}};

// The source whose raw text is exactly `text`; none for any other text.
std::optional<SpeakerNameSource> sourceFromRawValue(std::string_view text);

// Reads the JSON form. A non-string is `wrongType`, any other string
// `unknownValue`.
std::expected<SpeakerNameSource, platform::JsonError> sourceFromJson(const nlohmann::json& value,
                                                                    std::string_view path = {});

// The accepted names, in the order of acceptance. The drafts are taken by
// ascending line number (equal lines in their given order); a draft is
// accepted when its cleaned name passes the evidence test (`source`) and no
// name accepted before has the same name or the same key. Line k is
// segments[k - 1]. Every draft not accepted adds one to
// `unusableSpeakerName`, the caller's drop counter; nothing else changes and
// nothing fails.
std::vector<AcceptedSpeakerName> resolve(std::span<const SpeakerNameDraft> drafts, std::span<const Segment> segments,
                                         std::int64_t& unusableSpeakerName);

// The name without white space and line breaks at both ends, then without a
// final "さん" (when more is left), then without a final "様" (when more is
// left). Not trimmed again: '田中 さん' gives '田中 '.
std::string cleaned(std::string_view name);

// True when the name has 1 to 10 characters, is none of the words that are
// not names ("自分", "相手", "了解", ...), holds none of "の", "、", "。", a
// space or an ideographic space, and has at least one CJK unified ideograph
// (U+4E00–U+9FFF) or katakana (U+30A0–U+30FF): hiragana or Latin letters
// alone are not plausible.
bool isPlausible(std::string_view name);

// True when some occurrence of the name followed by "さん" in the line stands
// at the start or after "、" and is followed by "、", "？", "?" or "って".
bool isAddressed(std::string_view name, std::string_view line);

// The evidence for a cleaned name at a 1-based line: `introduction` when the
// line is the key's own, says the name followed by "です", "と申します" or
// "でございます", and is among the key's first five lines; `reference` when
// another speaker's line addresses the name (isAddressed) and the next line
// is the key's. None for the key "self", an implausible name, a line outside
// the segments, and every other case.
std::optional<SpeakerNameSource> source(std::string_view name, std::string_view speakerKey, std::int64_t lineNumber,
                                        std::span<const Segment> segments);

}  // namespace SpeakerName

}  // namespace nuvaro::core

// The source hashes by its raw text.
template <>
struct std::hash<nuvaro::core::SpeakerNameSource> {
  std::size_t operator()(nuvaro::core::SpeakerNameSource source) const noexcept {
    return std::hash<std::string_view>{}(nuvaro::core::rawValue(source));
  }
};
