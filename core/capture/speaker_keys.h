// Speaker keys (the short texts that name one voice within a session), their
// default labels, and the conversions between keys and labels.
//
// Keys: "self" (the user), "remote" (the other side when nothing finer is
// known), "room" (a person in the room), "remote-N" with N >= 1 (the N-th
// diarized voice of the other side). Any other text is an opaque key, shown
// unchanged. Keys compare as exact, case-sensitive texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/capture/segment.h"
#include "core/localization/nuvaro_language.h"

namespace nuvaro::core {

inline constexpr std::string_view roomSpeakerKey = "room";

// Letter N (1-based) names remote voice N in labels up to 26.
inline constexpr std::string_view speakerLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The key of a segment: `speakerID` when present (even empty), otherwise
// "self" for the role `user` and "remote" for `remote` and `unknown`.
std::string speakerKeyOrRoleName(const std::optional<std::string>& speakerID, SpeakerRole role);

// "remote-" followed by `number` in decimal; callers pass number >= 1.
std::string remoteSpeakerKey(std::int64_t number);

// The number of a numbered key: "remote-" then a base-10 signed 64-bit
// integer (optional "+" or "-", ASCII digits only, no overflow) greater than
// 0. None for every other key ("remote-0", "remote-", "Remote-1").
std::optional<std::int64_t> remoteSpeakerNumber(std::string_view key);

namespace SpeakerName {

// The default label of a key: "自分", "相手", "相手（話者不明）" (for "remote"
// when the session has numbered keys), "相手（対面）", "相手A"…"相手Z",
// "相手27"…, or the key itself for any other key.
std::string label(std::string_view key, bool hasNumberedSpeakers);

// The same label in `language` (the label's Japanese text is its key in the
// string table; an opaque key is shown unchanged in every language).
std::string localizedLabel(std::string_view key, bool hasNumberedSpeakers, NuvaroLanguage language = NuvaroLanguage::ja);

// The key a shown default label stands for: "自分" → "self", "相手" and
// "相手（話者不明）" → "remote", "相手（対面）" → "room", "相手" + one letter
// A–Z → "remote-N", "相手" + a number above 26 → "remote-N". None for any
// other text ("相手5", "相手a", "相手Ａ", a plain word).
std::optional<std::string> keyForLabel(std::string_view label);

// The label in English when `toEnglish` is set and the label is a default
// label; otherwise the label unchanged.
std::string translatedLabel(std::string_view label, bool toEnglish);

}  // namespace SpeakerName

}  // namespace nuvaro::core
