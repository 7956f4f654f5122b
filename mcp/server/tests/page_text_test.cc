#include "mcp/server/page_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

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

}  // namespace
}  // namespace nuvaro::mcp
