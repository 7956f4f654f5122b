/*
 * Checks that a text without a table entry comes back unchanged in both languages and reports no
 * translation.
 */
#include "core/localization/localized_text.h"

#include <gtest/gtest.h>

namespace nuvaro::core {
namespace {

TEST(LocalizedText, JapaneseIsTheSourceText) {
  EXPECT_EQ(localized("未登録のテキスト", NuvaroLanguage::ja), "未登録のテキスト");
  EXPECT_EQ(localized("未登録のテキスト", NuvaroLanguage::en), "未登録のテキスト");
  EXPECT_FALSE(hasTranslation("未登録のテキスト"));
}

}  // namespace
}  // namespace nuvaro::core
