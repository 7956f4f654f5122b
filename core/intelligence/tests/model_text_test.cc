/*
 * Checks the cleaning of model text and the test of whether transcript lines back it up.
 * cleanModelText cuts overlong input, removes evidence notes and citations of the given lines,
 * tidies spaces and cuts again to a limit in characters. isSupportedByEvidence needs one content
 * character in common, and isContentCharacter shows which characters qualify.
 */
#include "core/intelligence/model_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(CleanModelTextTest, RemovesNotesAndCitations) {
  struct Case {
    std::string text;
    std::vector<std::int64_t> lines;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"予算を承認した（根拠：3行目）", {3}, "予算を承認した"},
      {"予算を承認した (根拠: 3行目)", {3}, "予算を承認した"},
      {"予算を承認した。根拠：3行目", {3}, "予算を承認した。"},
      {"根拠: 3行目", {3}, ""},
      {"予算を承認した（根拠：3行目", {3}, "予算を承認した"},
      {"予算を承認した [2, 5]", {2, 5}, "予算を承認した"},
      {"予算を承認した [2、5]", {2, 5}, "予算を承認した"},
      {"予算を承認した [2-5]", {2, 5}, "予算を承認した"},
      {"予算を承認した［２］", {2}, "予算を承認した"},
      {"会議は月曜（3行目）。", {3}, "会議は月曜。"},
      {"会議は月曜（3行目）。", {4}, "会議は月曜（3行目）。"},
      {"会議は月曜 (3, 4)", {3, 4}, "会議は月曜"},
      {"会議は月曜 (3, 4)", {3}, "会議は月曜 (3, 4)"},
      {"会議は月曜（３）", {3}, "会議は月曜（３）"},
      {"Budget   agreed\n\t , next week .", {}, "Budget agreed, next week."},
      {"  ( , )  Budget agreed", {}, "Budget agreed"},
      {"\r\n予算\r\nを承認", {}, "予算 を承認"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanModelText(c.text, c.lines, 200), c.expected) << c.text;
}

TEST(CleanModelTextTest, CutsBeforeAndAfterCleaning) {
  const std::string plain = repeated("あ", 300);
  EXPECT_EQ(cleanModelText(plain, {}, 200), repeated("あ", 200));
  // The note starts after the 800th character, so the first cut removes it
  // and leaves nothing of it for the later steps.
  const std::string late = repeated("い", 801) + "（根拠：1行目）" + repeated("う", 190);
  EXPECT_EQ(cleanModelText(late, std::vector<std::int64_t>{1}, 200), repeated("い", 200));
  // Limits count characters: a family emoji is one.
  const std::string family = "👨‍👩‍👧";
  EXPECT_EQ(platform::graphemeCount(cleanModelText(repeated(family, 5), {}, 3)), 3u);
}

TEST(CleanModelTextTest, NegativeLimitIsZero) {
  EXPECT_EQ(cleanModelText("予算を承認した", {}, -1), "");
  // At the ends of the integer range, arithmetic on the limit could overflow. The lowest value
  // must act as zero and the highest must leave the text whole.
  EXPECT_EQ(cleanModelText("予算を承認した", {}, std::numeric_limits<std::int64_t>::min()), "");
  EXPECT_EQ(cleanModelText("予算", {}, std::numeric_limits<std::int64_t>::max()), "予算");
}

TEST(EvidenceSupportTest, SharesAContentCharacter) {
  const std::vector<std::string> shiryo{"資料は明日送ります"};
  EXPECT_TRUE(isSupportedByEvidence("資料を送る", shiryo));
  EXPECT_FALSE(isSupportedByEvidence("OK", std::vector<std::string>{"了解です"}));
  EXPECT_TRUE(isSupportedByEvidence("OK", std::vector<std::string>{"", "ok", "OK!"}));
  // Identical texts are not enough: hiragana does not count as content, so nothing is shared here.
  EXPECT_FALSE(isSupportedByEvidence("おくります", std::vector<std::string>{"おくります"}));
  EXPECT_FALSE(isSupportedByEvidence("ー・。、！", std::vector<std::string>{"ー・。、！"}));
  EXPECT_FALSE(isSupportedByEvidence("", shiryo));
  EXPECT_FALSE(isSupportedByEvidence("資料", {}));
  // Characters compare by canonical equivalence: "ガ" precomposed and as カ + U+3099.
  EXPECT_TRUE(isSupportedByEvidence("ガス", std::vector<std::string>{"カ\u3099"}));
  // A character is compared whole: "e" is not in "e" + U+0332.
  EXPECT_FALSE(isSupportedByEvidence("e", std::vector<std::string>{"e\u0332"}));
}

TEST(EvidenceSupportTest, ContentCharacters) {
  // The rule is narrower than "letters": kanji, katakana, Latin, Cyrillic and digits count, while
  // hiragana, Hangul and the long vowel mark ー do not.
  for (const char* c : {"資", "カ", "ヺ", "A", "é", "5", "Ж"}) EXPECT_TRUE(isContentCharacter(c)) << c;
  for (const char* c : {"あ", "ー", "・", "。", "!", " ", "😀", "한", "\u3099"}) EXPECT_FALSE(isContentCharacter(c)) << c;
}

}  // namespace
}  // namespace nuvaro::core
