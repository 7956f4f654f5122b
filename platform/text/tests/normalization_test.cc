/*
 * Pins the three normalisation forms and canonical equality with tables of UTF-8 texts. Each row
 * of the first table goes through every form and the NFC check; each pair in the second is
 * compared in both orders, so equality has to be symmetric.
 */
#include "platform/text/normalization.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvaro::platform {
namespace {

struct FormsCase {
  std::string text, nfc, nfd, nfkc;
};

TEST(Normalization, Forms) {
  // Compatibility mappings show only in the last column: "ｶﾞ" keeps its two scalars in NFC and NFD
  // and becomes "ガ" in NFKC alone.
  const FormsCase cases[] = {
      {"plain ascii", "plain ascii", "plain ascii", "plain ascii"},
      {"e\u0301", "é", "e\u0301", "é"},
      {"é", "é", "e\u0301", "é"},
      {"a\u0301\u0323", "ạ\u0301", "a\u0323\u0301", "ạ\u0301"},  // marks reordered by class
      {"\u212B", "Å", "A\u030A", "Å"},                              // ANGSTROM SIGN
      {"가", "가", "\u1100\u1161", "가"},
      {"ｱ", "ｱ", "ｱ", "ア"},
      {"ｶﾞ", "ｶﾞ", "ｶﾞ", "ガ"},
      {"①", "①", "①", "1"},
      {"ＡＢＣ１２３", "ＡＢＣ１２３", "ＡＢＣ１２３", "ABC123"},
      {"\u3000", "\u3000", "\u3000", " "},
      {"ﬁ", "ﬁ", "ﬁ", "fi"},
      {"㍿", "㍿", "㍿", "株式会社"},
      {"a\xFF", "a\uFFFD", "a\uFFFD", "a\uFFFD"},
      {"\xE3\x81" "b", "\uFFFD" "b", "\uFFFD" "b", "\uFFFD" "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nfc(c.text), c.nfc);
    EXPECT_EQ(nfd(c.text), c.nfd);
    EXPECT_EQ(nfkc(c.text), c.nfkc);
    EXPECT_EQ(isNfc(c.text), c.text == c.nfc);
  }
}

TEST(Normalization, CanonicalEquivalence) {
  struct EqualityCase {
    std::string a, b;
    bool equal;
  };
  const EqualityCase cases[] = {
      {"café", "cafe\u0301", true},
      {"\u212B", "Å", true},
      {"a\u0323\u0301", "a\u0301\u0323", true},
      {"가", "\u1100\u1161", true},
      {"ｱ", "ア", false},   // compatibility only
      {"①", "1", false},
      {"e\u0301", "e", false},
      {"\xFF", "\xFE", true},  // both read as U+FFFD
      {"\xFF", "\uFFFD", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(canonicallyEqual(c.a, c.b), c.equal);
    EXPECT_EQ(canonicallyEqual(c.b, c.a), c.equal);
  }
}

}  // namespace
}  // namespace nuvaro::platform
