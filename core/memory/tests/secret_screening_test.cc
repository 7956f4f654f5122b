#include <gtest/gtest.h>

#include "core/memory/brain_source_line.h"

namespace nuvaro::core {
namespace {

using Line = BrainSourceLine;

// 20 mixed characters, short of a token-like run.
const std::string kKeyBody = "abcDEF123ghiJKL456mn";
// Exactly 39 and 40 token characters with upper, lower and digits.
const std::string kRun39 = "Ab1" + std::string(36, 'x');
const std::string kRun40 = "Ab1" + std::string(37, 'x');

TEST(SecretScreen, Prefixes) {
  const struct {
    std::string text;
    bool refused;
  } cases[] = {
      {"sk-", true},
      {"key sk-" + kKeyBody, true},
      {"(sk-" + kKeyBody, true},
      {"=sk-" + kKeyBody, true},
      {"line\nsk-" + kKeyBody, true},
      {"鍵はsk-" + kKeyBody, true},
      {"Ａsk-x", true},  // a full-width letter is not ASCII
      {"task-list", false},
      {"disk-1 and risk-2", false},
      {"v2sk-x", false},  // a digit before it joins it to the word too
      {"desk-top then sk-x", true},  // a later occurrence that counts is still found
      {"ghp_x", true},
      {"my github_pat_x", true},
      {"xoxa-1", true},
      {"xoxb-1", true},
      {"xoxp-1", true},
      {"xoxr-1", true},
      {"xoxc-1", false},
      {"AKIAIOSFODNN7", true},
      {"akia", false},
      {"-----BEGIN PRIVATE KEY-----", true},
      {"ordinary text", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Line::secretError(c.text).has_value(), c.refused) << c.text;
    EXPECT_EQ(Line::checkSecret(c.text).has_value(), !c.refused) << c.text;
  }
}

TEST(SecretScreen, TokenRuns) {
  const struct {
    std::string text;
    bool tokenLike;
  } cases[] = {
      {kRun39, false},
      {kRun40, true},
      {"see " + kRun40 + ".", true},
      {"日本語" + kRun40 + "日本語", true},
      {std::string(64, 'a').replace(0, 10, "0123456789"), false},  // hex: no upper case
      {"ABCDEFGHIJ0123456789ABCDEFGHIJ0123456789", false},         // no lower case
      {"123e4567-e89b-12d3-a456-426614174000", false},             // too short
      {"path/to/Some-Folder_Name+v2=final/and/more/words", true},  // "/" "-" "_" "+" "=" join runs
      {kRun39.substr(0, 20) + " " + kRun39.substr(20), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Line::containsTokenRun(c.text), c.tokenLike) << c.text;
}

TEST(SecretScreen, Masking) {
  EXPECT_EQ(Line::maskPrefix("sk-", "key: sk-" + kKeyBody + " rest"), "key: ［伏せ字］ rest");
  EXPECT_EQ(Line::maskPrefix("sk-", "a sk-1\u3000b sk-2"), "a ［伏せ字］\u3000b ［伏せ字］");
  EXPECT_EQ(Line::maskPrefix("sk-", "task-x sk-y"), "task-x ［伏せ字］");
  const std::string mixed48 = "Ab1" + std::string(45, 'z');
  EXPECT_EQ(Line::maskTokenRuns("token=" + mixed48 + "."), "［伏せ字］.");
  EXPECT_EQ(Line::maskTokenRuns(kRun40 + " " + kRun40), "［伏せ字］ ［伏せ字］");
  EXPECT_EQ(Line::maskSecrets("-----BEGIN RSA KEY\n" + kRun40 + "\nend"), "［伏せ字］ RSA KEY\n［伏せ字］\nend");
  const std::string clean = "会議は 10:00 から。ghp なし, a-b_c";
  EXPECT_EQ(Line::maskSecrets(clean), clean);
}

}  // namespace
}  // namespace nuvaro::core
