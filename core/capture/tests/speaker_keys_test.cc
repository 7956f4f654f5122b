/*
 * Checks the conversions between speaker keys, speaker numbers and default labels. A key is
 * "self", "room", "remote" or "remote-" with a positive number; the number picks the label, and
 * keyForLabel turns a default label back into a key. Texts outside this scheme pass through label
 * unchanged and have no key.
 */
#include "core/capture/speaker_keys.h"

#include <gtest/gtest.h>

#include "core/localization/localized_text.h"

namespace nuvaro::core {
namespace {

TEST(SpeakerKeys, Numbering) {
  // After the exact prefix comes an optional plus sign and decimal digits with a value from 1 to
  // the int64 maximum. One above that maximum gives no number instead of wrapping around.
  const struct {
    std::string_view key;
    std::optional<std::int64_t> number;
  } cases[] = {
      {"remote-1", 1},       {"remote-007", 7},      {"remote-+3", 3},      {"remote-9223372036854775807", INT64_MAX},
      {"remote-0", {}},      {"remote-", {}},        {"remote-x", {}},      {"remote--2", {}},
      {"remote-1.5", {}},    {"Remote-1", {}},       {"remote-+", {}},      {"remote-+-3", {}},
      {"remote- 1", {}},     {"remote-9223372036854775808", {}},            {"room", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(remoteSpeakerNumber(c.key), c.number) << c.key;
  EXPECT_EQ(remoteSpeakerKey(27), "remote-27");
}

TEST(SpeakerKeys, KeyOfASegment) {
  EXPECT_EQ(speakerKeyOrRoleName(std::string("remote-2"), SpeakerRole::user), "remote-2");
  // An empty key is still a key: the role steps in for nullopt alone.
  EXPECT_EQ(speakerKeyOrRoleName(std::string(""), SpeakerRole::user), "");
  EXPECT_EQ(speakerKeyOrRoleName(std::nullopt, SpeakerRole::user), "self");
  EXPECT_EQ(speakerKeyOrRoleName(std::nullopt, SpeakerRole::remote), "remote");
  EXPECT_EQ(speakerKeyOrRoleName(std::nullopt, SpeakerRole::unknown), "remote");
}

TEST(SpeakerKeys, DefaultLabels) {
  const struct {
    std::string_view key;
    std::string_view label;
    // The flag affects plain "remote" alone, which reads as an unidentified speaker once others
    // have numbers.
    std::string_view labelWithNumberedSpeakers;
  } cases[] = {
      {"self", "自分", "自分"},
      {"remote", "相手", "相手（話者不明）"},
      {"room", "相手（対面）", "相手（対面）"},
      {"remote-1", "相手A", "相手A"},
      {"remote-007", "相手G", "相手G"},
      {"remote-26", "相手Z", "相手Z"},
      {"remote-27", "相手27", "相手27"},
      {"remote-100", "相手100", "相手100"},
      {"remote-0", "remote-0", "remote-0"},
      {"Remote-1", "Remote-1", "Remote-1"},
      {"guest", "guest", "guest"},
  };
  // Numbers 1 to 26 become letters, so 007 is read as 7 and gives G; from 27 on the number itself
  // is shown.
  for (const auto& c : cases) {
    EXPECT_EQ(SpeakerName::label(c.key, false), c.label) << c.key;
    EXPECT_EQ(SpeakerName::label(c.key, true), c.labelWithNumberedSpeakers) << c.key;
    EXPECT_EQ(SpeakerName::localizedLabel(c.key, false), c.label) << c.key;
  }
}

TEST(SpeakerKeys, KeyForLabel) {
  // A number is accepted from 27 up, since 5 would have been labelled E. Letters must be a single
  // ASCII capital: lower case, the full-width form and extra spaces are refused.
  const struct {
    std::string_view label;
    std::optional<std::string> key;
  } cases[] = {
      {"自分", "self"},        {"相手", "remote"},      {"相手（話者不明）", "remote"}, {"相手（対面）", "room"},
      {"相手A", "remote-1"},   {"相手C", "remote-3"},   {"相手Z", "remote-26"},        {"相手27", "remote-27"},
      {"相手+30", "remote-30"}, {"相手5", {}},          {"相手0", {}},                 {"相手-30", {}},
      {"相手a", {}},           {"相手AB", {}},          {"相手Ａ", {}},                {"相手 A", {}},
      {"guest", {}},           {"", {}},                {"相手27 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeakerName::keyForLabel(c.label), c.key) << c.label;
}

TEST(SpeakerKeys, EveryDefaultLabelMapsBackToItsKey) {
  // A key such as remote-007 would not survive this round trip, because its label G leads to
  // remote-7.
  for (std::string_view key : {"self", "room", "remote-1", "remote-13", "remote-26", "remote-27", "remote-4096"}) {
    EXPECT_EQ(SpeakerName::keyForLabel(SpeakerName::label(key, false)), key) << key;
  }
  EXPECT_EQ(SpeakerName::keyForLabel(SpeakerName::label("remote", true)), "remote");
}

TEST(SpeakerKeys, EnglishLabels) {
  EXPECT_EQ(SpeakerName::localizedLabel("remote-2", false, NuvaroLanguage::en), "Speaker B");
  EXPECT_EQ(SpeakerName::localizedLabel("remote-31", false, NuvaroLanguage::en), "Speaker 31");
  EXPECT_EQ(SpeakerName::localizedLabel("guest", false, NuvaroLanguage::en), "guest");
  // The flag asks for English. Default labels are recognised by their text, while a real name
  // comes back as it is.
  EXPECT_EQ(SpeakerName::translatedLabel("相手A", true), "Speaker A");
  EXPECT_EQ(SpeakerName::translatedLabel("相手（話者不明）", true), localized("相手（話者不明）", NuvaroLanguage::en));
  EXPECT_EQ(SpeakerName::translatedLabel("相手", true), localized("相手", NuvaroLanguage::en));
  EXPECT_EQ(SpeakerName::translatedLabel("相手A", false), "相手A");
  EXPECT_EQ(SpeakerName::translatedLabel("田中", true), "田中");
  // The last two entries are the templates for a letter and for a number.
  for (std::string_view japanese : {"自分", "相手", "相手（話者不明）", "相手（対面）", "相手%@", "相手%lld"}) {
    EXPECT_TRUE(hasTranslation(japanese)) << japanese;
  }
}

}  // namespace
}  // namespace nuvaro::core
