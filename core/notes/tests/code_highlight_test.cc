#include "core/notes/code_highlight.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nuvaro::core {
namespace {

using Kind = CodeToken::Kind;
using Shown = std::vector<std::pair<Kind, std::string>>;

// The tokens as their kinds and the texts they cover, which reads better
// than offsets; the offsets themselves are checked where they matter.
Shown shown(std::string_view code, std::string_view language) {
  Shown result;
  std::size_t previousEnd = 0;
  for (const CodeToken& token : CodeHighlight::tokens(code, language)) {
    EXPECT_LE(previousEnd, token.range.start) << "tokens overlap or go back";
    EXPECT_LT(token.range.start, token.range.end);
    previousEnd = token.range.end;
    result.emplace_back(token.kind, std::string(code.substr(token.range.start, token.range.end - token.range.start)));
  }
  return result;
}

TEST(CodeHighlight, TokensPerLanguageProfile) {
  struct Case {
    std::string language;
    std::string code;
    Shown expected;
  };
  const std::vector<Case> cases = {
      {"js", "", {}},
      {"Markdown", "let x = 1 // c", {}},
      {" md extra", "let x = 1", {}},
      {"js", "let x = 42 // answer", {{Kind::keyword, "let"}, {Kind::number, "42"}, {Kind::comment, "// answer"}}},
      {"python", "# note", {{Kind::comment, "# note"}}},
      {"python", "// note", {}},
      {"python", "/* a */", {}},
      {"python title", "None none", {{Kind::keyword, "None"}}},
      {"SQL", "SELECT * FROM t -- all", {{Kind::keyword, "SELECT"}, {Kind::keyword, "FROM"}, {Kind::comment, "-- all"}}},
      {"lua", "SELECT select", {{Kind::keyword, "select"}}},
      {"", "// a\n# b\n/* c */", {{Kind::comment, "// a"}, {Kind::comment, "# b"}, {Kind::comment, "/* c */"}}},
      {"js", "/* open if", {{Kind::keyword, "if"}}},
      {"js", "/*/ x */ if", {{Kind::comment, "/*/ x */"}, {Kind::keyword, "if"}}},
      {"js", "\"open\nif", {{Kind::string, "\"open"}, {Kind::keyword, "if"}}},
      {"js", "`a\nb` if", {{Kind::string, "`a\nb`"}, {Kind::keyword, "if"}}},
      {"js", "`open\nif", {{Kind::string, "`open\nif"}}},
      {"js", "\"a\\\"b\"", {{Kind::string, "\"a\\\"b\""}}},
      {"js", "'a' \"b' \"", {{Kind::string, "'a'"}, {Kind::string, "\"b' \""}}},
      {"js", "\"ends with \\", {{Kind::string, "\"ends with \\"}}},
      {"js", "return2 if_else 9lives", {{Kind::number, "9lives"}}},
      {"js", "3.14 0x1F 1e10 1_000 2nd -5 .5",
       {{Kind::number, "3.14"}, {Kind::number, "0x1F"}, {Kind::number, "1e10"}, {Kind::number, "1_000"},
        {Kind::number, "2nd"}, {Kind::number, "5"}, {Kind::number, "5"}}},
      {"python3", "// c\n# d /* e */", {{Kind::comment, "// c"}, {Kind::comment, "/* e */"}}},
      {"cpp", "# x", {}},
      {"js", "// a\r\nif", {{Kind::comment, "// a\r\nif"}}},  // CR LF is one character, not a line feed
      {"js", "\"a\r\nb\" if", {{Kind::string, "\"a\r\nb\""}, {Kind::keyword, "if"}}},
      {"js", "変数 if 値1 if", {{Kind::keyword, "if"}, {Kind::keyword, "if"}}},
      {"js", "if一 一if", {}},  // an ideograph with a numeric value continues a word
      {"js", "x\u0301if", {}},  // a combining mark joins its base: one word
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.code, c.language), c.expected) << c.language << ": " << c.code;
}

TEST(CodeHighlight, RangesAreByteOffsetsOnCharacterBoundaries) {
  // "é" is two bytes; the number after it starts at byte 5.
  EXPECT_EQ(CodeHighlight::tokens("é = 12", "js"),
            (std::vector<CodeToken>{{Kind::number, {5, 7}}}));
  EXPECT_EQ(CodeHighlight::tokens("日本 // コメント", "go"),
            (std::vector<CodeToken>{{Kind::comment, {7, 22}}}));
}

TEST(CodeHighlight, Profiles) {
  using Profile = CodeHighlight::Profile;
  EXPECT_EQ(CodeHighlight::profile("bash"), (Profile{{"#"}, false, false}));
  EXPECT_EQ(CodeHighlight::profile("hs"), (Profile{{"--"}, false, false}));
  EXPECT_EQ(CodeHighlight::profile("sql"), (Profile{{"--"}, false, true}));
  EXPECT_EQ(CodeHighlight::profile("swift"), (Profile{{"//"}, true, false}));
  EXPECT_EQ(CodeHighlight::profile(""), (Profile{{"//", "#"}, true, false}));
}

// Many unclosed "/*" are each a failed search; the result is as if each
// were searched again, and the words between them are still scanned.
TEST(CodeHighlight, ManyUnclosedBlockCommentsStillScanTheWords) {
  std::string code;
  for (int i = 0; i < 20000; ++i) code += "/* if ";
  const auto tokens = CodeHighlight::tokens(code, "js");
  ASSERT_EQ(tokens.size(), 20000u);
  EXPECT_EQ(tokens.back(), (CodeToken{Kind::keyword, {code.size() - 3, code.size() - 1}}));
}

}  // namespace
}  // namespace nuvaro::core
