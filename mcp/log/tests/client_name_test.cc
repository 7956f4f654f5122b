#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mcp/log/access_log.h"

namespace nuvaro::mcp {
namespace {

TEST(ClientNameTest, NormalizesAnnouncedNames) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "unknown"},
      {"", "unknown"},
      {"    ", "unknown"},
      {"\x01\x7f\n\t", "unknown"},
      {"\u200b\u2060", "unknown"},                    // format characters only
      {"claude-ai", "claude-ai"},
      {"Claude\nDesktop", "ClaudeDesktop"},           // split over two lines
      {"Cur\tsor", "Cursor"},
      {"  \t Zed  ", "Zed"},
      {"\u3000\u00a0VS Code\u3000", "VS Code"},       // Zs at the ends only
      {"a\u200db", "ab"},                             // Cf removed wherever it stands
      {"\n  Codex", "Codex"},                         // removal happens before trimming
      {"\u2028line", "\u2028line"},                   // Zl is neither removed nor trimmed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MCPAccessLog::normalizedClient(c.name), c.expected) << c.name.value_or("<none>");
  }
}

TEST(ClientNameTest, KeepsTheFirst64Characters) {
  EXPECT_EQ(MCPAccessLog::normalizedClient(std::string(100, 'x')), std::string(64, 'x'));

  std::string accented;  // 70 characters of two scalars each
  for (int i = 0; i < 70; ++i) accented += "e\u0301";
  std::string expected;
  for (int i = 0; i < 64; ++i) expected += "e\u0301";
  EXPECT_EQ(MCPAccessLog::normalizedClient(accented), expected);
}

TEST(ClientNameTest, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(MCPAccessLog::normalizedClient(std::string("a\xff" "b")), "a\uFFFDb");
}

}  // namespace
}  // namespace nuvaro::mcp
