/*
 * Pins down the exact raw values, the fallback to Japanese for other locales, and the rule that
 * only the first preferred language counts.
 */
#include "core/localization/nuvaro_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvaro::core {
namespace {

TEST(NuvaroLanguage, RawValuesAreExact) {
  EXPECT_EQ(nuvaroLanguageFromRawValue("ja"), NuvaroLanguage::ja);
  EXPECT_EQ(nuvaroLanguageFromRawValue("en"), NuvaroLanguage::en);
  // Matching is case-sensitive, and an empty text gives no language instead of a default.
  EXPECT_EQ(nuvaroLanguageFromRawValue("EN"), std::nullopt);
  EXPECT_EQ(nuvaroLanguageFromRawValue(""), std::nullopt);
  EXPECT_EQ(localeIdentifier(NuvaroLanguage::en), "en_US");
  EXPECT_EQ(localeIdentifier(NuvaroLanguage::ja), "ja_JP");
}

TEST(NuvaroLanguage, FromLocaleUsesTheLanguageCode) {
  EXPECT_EQ(nuvaroLanguageForLocale("en_GB"), NuvaroLanguage::en);
  EXPECT_EQ(nuvaroLanguageForLocale("en"), NuvaroLanguage::en);
  EXPECT_EQ(nuvaroLanguageForLocale("fr_FR"), NuvaroLanguage::ja);
  EXPECT_EQ(nuvaroLanguageForLocale(""), NuvaroLanguage::ja);
  // The whole code is compared, so a longer code that merely starts with "en" stays Japanese.
  EXPECT_EQ(nuvaroLanguageForLocale("eng"), NuvaroLanguage::ja);
}

TEST(NuvaroLanguage, PrefersNonJapanese) {
  // Both lists hold the same two entries, so only their order can change the result.
  const std::vector<std::string> english{"en-US", "ja-JP"};
  const std::vector<std::string> japanese{"ja-JP", "en-US"};
  EXPECT_TRUE(prefersNonJapanese(false, english));
  EXPECT_FALSE(prefersNonJapanese(false, japanese));
  EXPECT_FALSE(prefersNonJapanese(true, english));
  EXPECT_FALSE(prefersNonJapanese(false, {}));
}

}  // namespace
}  // namespace nuvaro::core
