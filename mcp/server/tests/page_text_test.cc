#include "mcp/server/page_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::mcp {
namespace {

std::shared_ptr<const MeasuredText> shared(std::string text) {
  return std::make_shared<const MeasuredText>(std::move(text));
}

TEST(PageTextTest, ObjectsSortTheirMembersAndKeepTheLastOfAKey) {
  JsonObjectText object;
  object.set("items", JsonText().append("[").append(shared(R"({"a":1})")).append(",").append(shared("{}")).append("]"));
  object.set("b", JsonText::of("x"));
  object.set("a_b", JsonText::of(nullptr));
  object.set("b", JsonText::of(2));
  const JsonText text = object.written();
  EXPECT_EQ(text.text(), R"({"a_b":null,"b":2,"items":[{"a":1},{}]})");
  EXPECT_EQ(text.bytes(), text.text().size());
  EXPECT_EQ(text.escapes(), 8u);
  EXPECT_EQ(JsonObjectText().written().text(), "{}");
}

TEST(PageTextTest, CharactersAddUpAndPiecesMeetingInsideAClusterCountJoined) {
  // "日本" and "e" + a combining mark: 2 + 1 clusters inside quotes.
  JsonText text;
  text.append("[").append(shared("\"日本\"")).append(",").append(shared("\"e\u0301\"")).append("]");
  EXPECT_FALSE(text.charactersExceed(10));
  EXPECT_TRUE(text.charactersExceed(9));
  // A mark that begins a piece joins the cluster the piece before ends with.
  JsonText split;
  split.append("[\"e").append(shared("\u0301\"]"));
  EXPECT_FALSE(split.charactersExceed(5));
  EXPECT_TRUE(split.charactersExceed(4));
  // A long piece is not counted to its end once it passes the limit.
  EXPECT_TRUE(JsonText().append(shared("\"" + std::string(1000, 'x') + "\"")).charactersExceed(10));
}

TEST(PageTextTest, EscapedCopiesPutABackslashBeforeEachQuoteAndBackslashWherever) {
  // Quotes and backslashes at every place of a word and across the ends of
  // pieces, next to one another, among bytes of other characters.
  const auto escaped = [](std::string_view text) {
    std::string out;
    for (const char byte : text) {
      if (byte == '"' || byte == '\\') out += '\\';
      out += byte;
    }
    return out;
  };
  std::vector<std::string> texts = {"", "\"", "\\\\", "ab\"cd\"ef\"gh\"", "\"\"\"\"\"\"\"\"\"", "日本語\"テキスト\\x",
                                    std::string(40, 'x')};
  for (std::size_t place = 0; place < 20; ++place) {
    std::string text(20, 'y');
    text[place] = place % 2 == 0 ? '"' : '\\';
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
      JsonText pieces;
      pieces.append(text.substr(0, cut)).append(shared(text.substr(cut)));
      std::string out = "prefix";
      pieces.appendEscapedTo(out);
      EXPECT_EQ(out, "prefix" + escaped(text)) << text << " cut at " << cut;
      EXPECT_EQ(out.size(), 6 + pieces.bytes() + pieces.escapes());
    }
  }
}

}  // namespace
}  // namespace nuvaro::mcp
