/*
 * Checks the Unicode property look-ups scalar by scalar against three tables: the general
 * category, the yes-or-no predicates, and the Alphabetic and numeric type properties. The tables
 * favour scalars on which similar properties disagree, since those catch a predicate built on the
 * wrong one. They also hold values that are not scalars, for which the look-ups must still return
 * an answer.
 */
#include "platform/text/unicode_properties.h"

#include <gtest/gtest.h>

namespace nuvaro::platform {
namespace {

TEST(UnicodeProperties, GeneralCategories) {
  using G = GeneralCategory;
  // A surrogate such as 0xD800 has a category of its own, while 0x110000, one past the last code
  // point, reads as unassigned, just like the unassigned 0x0378 inside the range.
  const std::pair<char32_t, GeneralCategory> cases[] = {
      {U'A', G::uppercaseLetter},      {U'a', G::lowercaseLetter},      {U'ǅ', G::titlecaseLetter},
      {U'ー', G::modifierLetter},      {U'日', G::otherLetter},         {0x0301, G::nonspacingMark},
      {0x0903, G::spacingMark},        {0x20E3, G::enclosingMark},      {U'７', G::decimalNumber},
      {U'Ⅻ', G::letterNumber},         {U'①', G::otherNumber},          {U'_', G::connectorPunctuation},
      {U'-', G::dashPunctuation},      {U'「', G::openPunctuation},     {U'」', G::closePunctuation},
      {U'“', G::initialPunctuation},   {U'”', G::finalPunctuation},     {U'。', G::otherPunctuation},
      {U'+', G::mathSymbol},           {U'¥', G::currencySymbol},       {U'^', G::modifierSymbol},
      {U'😀', G::otherSymbol},         {0x3000, G::spaceSeparator},     {0x2028, G::lineSeparator},
      {0x2029, G::paragraphSeparator}, {U'\t', G::control},             {0x200D, G::format},
      {0xD800, G::surrogate},          {0xE000, G::privateUse},         {0x0378, G::unassigned},
      {0x110000, G::unassigned},       {0xFFFD, G::otherSymbol},
  };
  for (const auto& [scalar, category] : cases) {
    // The cast makes the message show the code point as a hexadecimal number instead of relying on
    // stream output for char32_t.
    EXPECT_EQ(generalCategory(scalar), category) << std::hex << static_cast<unsigned>(scalar);
  }
}

TEST(UnicodeProperties, Predicates) {
  struct PredicateCase {
    char32_t scalar;
    // The order must match the column heads of the table below. All the fields are bool, so the
    // compiler would accept two swapped columns.
    bool letter, number, digit, punctuation, symbol, separator, control, whiteSpace, newline, alphanumeric;
  };
  // Several predicates overlap without being equal. A tab is a control and white space but no
  // separator; U+2028 is a separator, white space and a newline but no control. U+0301 is
  // alphanumeric though neither a letter nor a number, because marks count there. U+200B and
  // U+FEFF are format characters, which isControl leaves out, so all their columns are false.
  const PredicateCase cases[] = {
      // scalar  L      N      Nd     P      S      Z      Cc     WS     NL     LMN
      {U'a',     true,  false, false, false, false, false, false, false, false, true},
      {U'日',    true,  false, false, false, false, false, false, false, false, true},
      {0x0301,   false, false, false, false, false, false, false, false, false, true},
      {U'٣',     false, true,  true,  false, false, false, false, false, false, true},
      {U'①',     false, true,  false, false, false, false, false, false, false, true},
      {U'、',    false, false, false, true,  false, false, false, false, false, false},
      {U'$',     false, false, false, false, true,  false, false, false, false, false},
      {U' ',     false, false, false, false, false, true,  false, true,  false, false},
      {0x00A0,   false, false, false, false, false, true,  false, true,  false, false},
      {0x3000,   false, false, false, false, false, true,  false, true,  false, false},
      {U'\t',    false, false, false, false, false, false, true,  true,  false, false},
      {U'\n',    false, false, false, false, false, false, true,  true,  true,  false},
      {U'\r',    false, false, false, false, false, false, true,  true,  true,  false},
      {0x000B,   false, false, false, false, false, false, true,  true,  true,  false},
      {0x0085,   false, false, false, false, false, false, true,  true,  true,  false},
      {0x2028,   false, false, false, false, false, true,  false, true,  true,  false},
      {0x200B,   false, false, false, false, false, false, false, false, false, false},  // ZERO WIDTH SPACE
      {0xFEFF,   false, false, false, false, false, false, false, false, false, false},
      {0xD800,   false, false, false, false, false, false, false, false, false, false},
      {0x110000, false, false, false, false, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // One scalar can fail several of the expectations below, and the trace tells which scalar it
    // was.
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.scalar));
    EXPECT_EQ(isLetter(c.scalar), c.letter);
    EXPECT_EQ(isNumber(c.scalar), c.number);
    EXPECT_EQ(isDecimalDigit(c.scalar), c.digit);
    EXPECT_EQ(isPunctuation(c.scalar), c.punctuation);
    EXPECT_EQ(isSymbol(c.scalar), c.symbol);
    EXPECT_EQ(isSeparator(c.scalar), c.separator);
    EXPECT_EQ(isControl(c.scalar), c.control);
    EXPECT_EQ(isWhiteSpace(c.scalar), c.whiteSpace);
    EXPECT_EQ(isNewline(c.scalar), c.newline);
    EXPECT_EQ(isAlphanumeric(c.scalar), c.alphanumeric);
  }
}

TEST(UnicodeProperties, AlphabeticAndNumericType) {
  struct Case {
    char32_t scalar;
    bool alphabetic, numericType;
  };
  // These properties do not follow the general category. 一 is a letter and has a numeric type as
  // well; Ⅻ is a letter number and still alphabetic; of the two combining marks, U+0B3E is
  // alphabetic and U+0301 is not.
  const Case cases[] = {
      {U'a', true, false},   {U'日', true, false},  {U'一', true, true},   {U'7', false, true},
      {U'①', false, true},   {U'Ⅻ', true, true},   {0x0301, false, false}, {0x0B3E, true, false},  // a vowel sign
      {U'_', false, false},  {U'.', false, false},  {0x110000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << static_cast<unsigned>(c.scalar));
    EXPECT_EQ(isAlphabetic(c.scalar), c.alphabetic);
    EXPECT_EQ(hasNumericType(c.scalar), c.numericType);
  }
}

}  // namespace
}  // namespace nuvaro::platform
