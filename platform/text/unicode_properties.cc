// Character properties from ICU's property tables.
#include "platform/text/unicode_properties.h"

#include <cstdint>

#include <unicode/uchar.h>

namespace nuvaro::platform {
namespace {

// Answers questions about one code point from ICU's character data. The general category is either
// translated to the project's enum or turned into a single bit, which the category predicates test
// against a set of categories. White space, Alphabetic and numeric type are separate properties
// with their own ICU calls, while line breaks are a fixed list. Every path into ICU first compares
// the value with this bound, since a large char32_t could turn negative when cast to the signed
// UChar32.
constexpr char32_t kLastScalar = 0x10FFFF;

// The scalar's general-category bit, as ICU's category masks use it; 0 past
// U+10FFFF.
std::uint32_t categoryMask(char32_t scalar) {
  // Zero shares no bit with a mask, so the predicates below answer false for 0x110000 without a
  // range check of their own.
  if (scalar > kLastScalar) return 0;
  return U_GET_GC_MASK(static_cast<UChar32>(scalar));
}

}  // namespace

GeneralCategory generalCategory(char32_t scalar) {
  if (scalar > kLastScalar) return GeneralCategory::unassigned;
  switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)))) {
    case U_UPPERCASE_LETTER: return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER: return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER: return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER: return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER: return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK: return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK: return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK: return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER: return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER: return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER: return GeneralCategory::otherNumber;
    case U_CONNECTOR_PUNCTUATION: return GeneralCategory::connectorPunctuation;
    case U_DASH_PUNCTUATION: return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION: return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION: return GeneralCategory::closePunctuation;
    case U_INITIAL_PUNCTUATION: return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION: return GeneralCategory::finalPunctuation;
    case U_OTHER_PUNCTUATION: return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL: return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL: return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL: return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL: return GeneralCategory::otherSymbol;
    case U_SPACE_SEPARATOR: return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR: return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR: return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR: return GeneralCategory::control;
    case U_FORMAT_CHAR: return GeneralCategory::format;
    case U_SURROGATE: return GeneralCategory::surrogate;
    case U_PRIVATE_USE_CHAR: return GeneralCategory::privateUse;
    // Also takes ICU's own unassigned value, which has no case above.
    default: return GeneralCategory::unassigned;
  }
}

bool isLetter(char32_t scalar) { return (categoryMask(scalar) & U_GC_L_MASK) != 0; }
bool isNumber(char32_t scalar) { return (categoryMask(scalar) & U_GC_N_MASK) != 0; }
bool isDecimalDigit(char32_t scalar) { return (categoryMask(scalar) & U_GC_ND_MASK) != 0; }
bool isPunctuation(char32_t scalar) { return (categoryMask(scalar) & U_GC_P_MASK) != 0; }
bool isSymbol(char32_t scalar) { return (categoryMask(scalar) & U_GC_S_MASK) != 0; }
bool isSeparator(char32_t scalar) { return (categoryMask(scalar) & U_GC_Z_MASK) != 0; }
bool isControl(char32_t scalar) { return (categoryMask(scalar) & U_GC_CC_MASK) != 0; }
bool isAlphanumeric(char32_t scalar) {
  // With marks in the set, a combining accent such as U+0301 passes, though it fails isLetter and
  // isAlphabetic.
  return (categoryMask(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

bool isWhiteSpace(char32_t scalar) {
  return scalar <= kLastScalar && u_isUWhiteSpace(static_cast<UChar32>(scalar)) != 0;
}

bool isNewline(char32_t scalar) {
  // CR and LF are each accepted, so a CR LF pair gives two hits. Plain comparisons need no upper
  // bound.
  return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isAlphabetic(char32_t scalar) {
  // Wider than isLetter: "Ⅻ" has category Nl, so it passes here and fails there.
  return scalar <= kLastScalar && u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t scalar) {
  // Independent of the category: "一" is a letter (Lo), so isNumber rejects it while this accepts
  // it.
  return scalar <= kLastScalar &&
         u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace nuvaro::platform
