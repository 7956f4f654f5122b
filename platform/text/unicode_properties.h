// Unicode character properties of single scalars: the general category and
// the predicates built on it, White_Space and line breaks.
//
// Values that are not scalars (surrogate code points, values past U+10FFFF)
// are accepted: surrogates have the `surrogate` category, values past
// U+10FFFF are `unassigned`, and no predicate accepts either. Invalid UTF-8
// reaches these functions as U+FFFD (an `otherSymbol`) when decoded with
// utf8.h.
#pragma once

namespace nuvaro::platform {

// The 30 general categories of the Unicode Character Database.
enum class GeneralCategory {
  uppercaseLetter,       // Lu
  lowercaseLetter,       // Ll
  titlecaseLetter,       // Lt
  modifierLetter,        // Lm
  otherLetter,           // Lo
  nonspacingMark,        // Mn
  spacingMark,           // Mc
  enclosingMark,         // Me
  decimalNumber,         // Nd
  letterNumber,          // Nl
  otherNumber,           // No
  connectorPunctuation,  // Pc
  dashPunctuation,       // Pd
  openPunctuation,       // Ps
  closePunctuation,      // Pe
  initialPunctuation,    // Pi
  finalPunctuation,      // Pf
  otherPunctuation,      // Po
  mathSymbol,            // Sm
  currencySymbol,        // Sc
  modifierSymbol,        // Sk
  otherSymbol,           // So
  spaceSeparator,        // Zs
  lineSeparator,         // Zl
  paragraphSeparator,    // Zp
  control,               // Cc
  format,                // Cf
  surrogate,             // Cs
  privateUse,            // Co
  unassigned,            // Cn
};

// The scalar's general category.
GeneralCategory generalCategory(char32_t scalar);

// L*: any letter.
bool isLetter(char32_t scalar);
// N*: decimal digits, letter numbers ("Ⅻ") and other numbers ("①", "½").
bool isNumber(char32_t scalar);
// Nd: decimal digits of any script (ASCII, full-width, Arabic-Indic, ...).
bool isDecimalDigit(char32_t scalar);
// P*: any punctuation.
bool isPunctuation(char32_t scalar);
// S*: any symbol.
bool isSymbol(char32_t scalar);
// Z*: space, line and paragraph separators (not TAB or LF, which are Cc).
bool isSeparator(char32_t scalar);
// Cc: the C0 and C1 control characters.
bool isControl(char32_t scalar);
// The White_Space property: TAB, LF, VT, FF, CR, space, U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isWhiteSpace(char32_t scalar);
// Line breaks: U+000A–U+000D, U+0085, U+2028, U+2029.
bool isNewline(char32_t scalar);
// L*, M* and N*: letters, marks and numbers.
bool isAlphanumeric(char32_t scalar);
// The Alphabetic property: letters, letter numbers and the marks that are
// part of a script's letters.
bool isAlphabetic(char32_t scalar);
// A Numeric_Type other than None: digits, other numbers and the ideographs
// that have a numeric value ("一", "万").
bool hasNumericType(char32_t scalar);

}  // namespace nuvaro::platform
