/*
 * Converts between speaker keys, the numbers inside them and the labels shown for them. The plain
 * and the localized label share one classification of the key, so they differ only in how the text
 * is built. The reverse conversion accepts the Japanese default labels, and translation chains the
 * two: label to key, then key to English label. No state is kept; whether the session has numbered
 * speakers is passed in, because it changes the label of the plain remote key.
 */
#include "core/capture/speaker_keys.h"

#include <charconv>

#include "core/localization/localized_template.h"
#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

constexpr std::string_view kSelfKey = "self";
constexpr std::string_view kRemoteKey = "remote";
constexpr std::string_view kNumberedPrefix = "remote-";

constexpr std::string_view kSelfLabel = "自分";
constexpr std::string_view kRemoteLabel = "相手";
constexpr std::string_view kUnattributedRemoteLabel = "相手（話者不明）";
constexpr std::string_view kRoomLabel = "相手（対面）";
constexpr std::string_view kLetterLabelTemplate = "相手%@";
constexpr std::string_view kNumberLabelTemplate = "相手%lld";

// A base-10 signed 64-bit integer by the usual rule: an optional "+" or "-",
// then one or more ASCII digits and nothing else, without overflow.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  // std::from_chars takes a leading "-" but not a "+", so the plus is dropped here and a minus
  // stays in `text` for the conversion.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // One sign at most: "+-3" does not parse.
  const std::string_view digits = (!plus && !text.empty() && text.front() == '-') ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits are already checked, so what fails here is a value beyond 64 bits, such as
  // 9223372036854775808.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// How a key is labelled: one of the fixed labels, a letter, a number, or the
// key itself.
struct LabelChoice {
  enum class Kind { fixed, letter, number, opaque } kind;
  std::string_view fixedLabel;  // fixed
  std::int64_t number = 0;      // letter (1–26) and number (27 and more)
};

LabelChoice labelChoice(std::string_view key, bool hasNumberedSpeakers) {
  if (key == kSelfKey) return {LabelChoice::Kind::fixed, kSelfLabel};
  if (key == kRemoteKey) return {LabelChoice::Kind::fixed, hasNumberedSpeakers ? kUnattributedRemoteLabel : kRemoteLabel};
  if (key == roomSpeakerKey) return {LabelChoice::Kind::fixed, kRoomLabel};
  if (const auto number = remoteSpeakerNumber(key)) {
    if (*number <= static_cast<std::int64_t>(speakerLetters.size())) return {LabelChoice::Kind::letter, {}, *number};
    return {LabelChoice::Kind::number, {}, *number};
  }
  return {LabelChoice::Kind::opaque, {}};
}

// Holds for 1 to 26 only, which labelChoice ensures: 3 takes the text at offset 2, "C".
std::string_view letter(std::int64_t number) { return speakerLetters.substr(static_cast<std::size_t>(number - 1), 1); }

}  // namespace

std::string speakerKeyOrRoleName(const std::optional<std::string>& speakerID, SpeakerRole role) {
  if (speakerID) return *speakerID;
  return std::string(role == SpeakerRole::user ? kSelfKey : kRemoteKey);
}

std::string remoteSpeakerKey(std::int64_t number) { return std::string(kNumberedPrefix) + std::to_string(number); }

std::optional<std::int64_t> remoteSpeakerNumber(std::string_view key) {
  if (!key.starts_with(kNumberedPrefix)) return std::nullopt;
  // The lenient number rule lets several keys share a number: "remote-3", "remote-+3" and
  // "remote-03" all give 3 and so the same label, though they remain different keys.
  const auto number = parseInt64(key.substr(kNumberedPrefix.size()));
  if (!number || *number <= 0) return std::nullopt;
  return number;
}

namespace SpeakerName {

std::string label(std::string_view key, bool hasNumberedSpeakers) {
  const LabelChoice choice = labelChoice(key, hasNumberedSpeakers);
  switch (choice.kind) {
    case LabelChoice::Kind::fixed:
      return std::string(choice.fixedLabel);
    case LabelChoice::Kind::letter:
      return std::string(kRemoteLabel) + std::string(letter(choice.number));
    case LabelChoice::Kind::number:
      return std::string(kRemoteLabel) + std::to_string(choice.number);
    case LabelChoice::Kind::opaque:
      break;
  }
  return std::string(key);
}

std::string localizedLabel(std::string_view key, bool hasNumberedSpeakers, NuvaroLanguage language) {
  const LabelChoice choice = labelChoice(key, hasNumberedSpeakers);
  switch (choice.kind) {
    case LabelChoice::Kind::fixed:
      return std::string(localized(choice.fixedLabel, language));
    case LabelChoice::Kind::letter:
      // The whole label goes through a template instead of being joined from parts, so the
      // letter's place can follow the language.
      return localizedFormat(kLetterLabelTemplate, letter(choice.number), language);
    case LabelChoice::Kind::number:
      return localizedFormat(kNumberLabelTemplate, choice.number, language);
    case LabelChoice::Kind::opaque:
      break;
  }
  return std::string(key);
}

std::optional<std::string> keyForLabel(std::string_view label) {
  if (label == kSelfLabel) return std::string(kSelfKey);
  if (label == kRemoteLabel || label == kUnattributedRemoteLabel) return std::string(kRemoteKey);
  if (label == kRoomLabel) return std::string(roomSpeakerKey);
  // The fixed labels that begin with this prefix have been dealt with above, so the rest is
  // accepted only as a letter or a number.
  if (!label.starts_with(kRemoteLabel)) return std::nullopt;
  const std::string_view rest = label.substr(kRemoteLabel.size());
  // One upper-case ASCII letter; any other single character falls through to
  // the number rule, which refuses it.
  if (rest.size() == 1) {
    const std::size_t position = speakerLetters.find(rest.front());
    if (position != std::string_view::npos) return remoteSpeakerKey(static_cast<std::int64_t>(position) + 1);
  }
  const auto number = parseInt64(rest);
  // 1 to 26 are shown as letters, so "相手5" is no label: 5 appears as "相手E". From 27 on the key is
  // rebuilt from the parsed number, so "相手+30" gives "remote-30".
  if (!number || *number <= static_cast<std::int64_t>(speakerLetters.size())) return std::nullopt;
  return remoteSpeakerKey(*number);
}

std::string translatedLabel(std::string_view label, bool toEnglish) {
  if (!toEnglish) return std::string(label);
  const auto key = keyForLabel(label);
  if (!key) return std::string(label);
  // Both remote labels lead to the same key, so the flag is recovered from the label itself;
  // otherwise "相手（話者不明）" would come out as the plain remote label.
  return localizedLabel(*key, label == kUnattributedRemoteLabel, NuvaroLanguage::en);
}

}  // namespace SpeakerName

}  // namespace nuvaro::core
