/*
 * Runs one table of texts through lowercasing and uppercasing, first under the default locale as
 * it stands and then with ICU's default set to Turkish, Azerbaijani and Lithuanian. The expected
 * results stay the same, so the mappings must not follow that default. The default is shared by
 * the whole process, which is why a scope object puts it back after each locale.
 */
#include "platform/text/case_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace nuvaro::platform {
namespace {

struct CaseCase {
  std::string text, lower, upper;
};

// Lengths may change: İ (2 bytes) lowercases to i + U+0307 (3 bytes).
const CaseCase kCases[] = {
    {"Hello, World", "hello, world", "HELLO, WORLD"},
    {"I", "i", "I"},
    {"i", "i", "I"},
    {"İstanbul", "i\u0307stanbul", "İSTANBUL"},
    {"ı", "ı", "I"},
    {"Straße", "straße", "STRASSE"},
    {"ΟΔΟΣ ΟΔΟΣ.", "οδος οδος.", "ΟΔΟΣ ΟΔΟΣ."},  // final sigma by context
    {"ǅ", "ǆ", "Ǆ"},
    {"ＡＢＣ", "ａｂｃ", "ＡＢＣ"},
    {"日本語", "日本語", "日本語"},
    {"A\xFF", "a\uFFFD", "A\uFFFD"},
};

void expectRootMappings() {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(lowercased(c.text), c.lower);
    EXPECT_EQ(uppercased(c.text), c.upper);
  }
}

TEST(CaseMapping, RootLocaleMappings) { expectRootMappings(); }

// Restores ICU's default locale when the test ends.
class DefaultLocaleScope {
 public:
  // saved_ is initialised before the body runs, so it holds the old default.
  explicit DefaultLocaleScope(const icu::Locale& locale) : saved_(icu::Locale::getDefault()) { set(locale); }
  ~DefaultLocaleScope() { set(saved_); }

 private:
  static void set(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(locale, status);
  }
  icu::Locale saved_;
};

TEST(CaseMapping, IgnoresTheProcessLocale) {
  for (const char* name : {"tr_TR", "az_AZ", "lt_LT"}) {
    SCOPED_TRACE(name);
    DefaultLocaleScope scope{icu::Locale(name)};
    // Without a real switch the mappings below would pass and prove nothing.
    ASSERT_STREQ(icu::Locale::getDefault().getName(), name);
    if (std::string_view(name) == "tr_TR") {
      // The default locale really is Turkish: its own mapping would differ.
      ASSERT_EQ(icu::UnicodeString(u"I").toLower(), icu::UnicodeString(u"ı"));
    }
    expectRootMappings();
  }
}

}  // namespace
}  // namespace nuvaro::platform
