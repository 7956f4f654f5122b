/*
 * Checks the tool-call parser at three levels: whole outputs through parseToolCalls, one byte at a
 * time through ToolCallParser, and single bodies through parseToolCallBody. The table cases
 * compare full event lists, so the order of events and the places where text is cut count as much
 * as the characters. Output that cannot be read as a call is expected back unchanged as text, tags
 * included.
 */
#include "worker/engines/answer/llama/tool_call_parser.h"

#include <gtest/gtest.h>

namespace nuvaro::worker::llama {
namespace {

using Json = nlohmann::ordered_json;

GenerationEvent text(std::string value) { return TextChunk{std::move(value)}; }
// ordered_json compares objects in key order, so expected arguments must list their keys as the
// output does.
GenerationEvent call(std::string name, Json arguments, std::optional<std::string> id = std::nullopt) {
  return ChatToolCall{std::move(name), std::move(arguments), std::move(id)};
}

// `name` becomes the test's suffix, so it must be unique in the table and use only letters and
// digits.
struct ParserCase {
  std::string name;
  std::string output;
  std::vector<GenerationEvent> events;
};

class ToolCallParserCases : public ::testing::TestWithParam<ParserCase> {};

TEST_P(ToolCallParserCases, SplitsTextAndCalls) {
  EXPECT_EQ(parseToolCalls(GetParam().output), GetParam().events);
}

// Cuts follow the parser's steps. In "BrokenJsonStaysText" the rejected block and "after" are
// separate events, because the block is emitted when its closing tag is found and the rest on the
// next pass. In the ill-formed case \xF4 is replaced in place, while the final \xC3 could still
// begin a two-byte character, so feed holds it and finish emits it as a second event.
INSTANTIATE_TEST_SUITE_P(
    FixedTexts, ToolCallParserCases,
    ::testing::Values(
        ParserCase{"OneCall",
                   "<tool_call>\n{\"name\": \"search\", \"arguments\": {\"query\": \"budget\", \"limit\": 3}, "
                   "\"id\": \"call-1\"}\n</tool_call>",
                   {call("search", Json{{"query", "budget"}, {"limit", 3}}, "call-1")}},
        ParserCase{"TwoCallsInOrder",
                   "<tool_call>\n{\"name\": \"a\", \"arguments\": {}}\n</tool_call>\n"
                   "<tool_call>\n{\"name\": \"b\", \"arguments\": {\"x\": [1, 2]}}\n</tool_call>",
                   {call("a", Json::object()), text("\n"), call("b", Json{{"x", {1, 2}}})}},
        ParserCase{"CallWithoutIdOrArguments", "<tool_call>{\"name\": \"today\"}</tool_call>",
                   {call("today", Json::object())}},
        ParserCase{"TextBeforeACall",
                   "Let me look that up.\n<tool_call>\n{\"name\": \"search\", \"arguments\": {\"query\": \"x\"}}\n"
                   "</tool_call>",
                   {text("Let me look that up.\n"), call("search", Json{{"query", "x"}})}},
        ParserCase{"ArgumentsAsTextHoldingAnObject",
                   "<tool_call>{\"name\": \"s\", \"arguments\": \"{\\\"q\\\": 1}\"}</tool_call>",
                   {call("s", Json{{"q", 1}})}},
        ParserCase{"ArgumentsThatAreNotAnObjectStayText",
                   "<tool_call>{\"name\": \"s\", \"arguments\": [1, 2]}</tool_call>",
                   {text("<tool_call>{\"name\": \"s\", \"arguments\": [1, 2]}</tool_call>")}},
        ParserCase{"ArgumentsTextThatIsNotAnObjectStaysText",
                   "<tool_call>{\"name\": \"s\", \"arguments\": \"7\"}</tool_call>",
                   {text("<tool_call>{\"name\": \"s\", \"arguments\": \"7\"}</tool_call>")}},
        ParserCase{"BrokenJsonStaysText", "<tool_call>{\"name\": </tool_call>after",
                   {text("<tool_call>{\"name\": </tool_call>"), text("after")}},
        ParserCase{"UnclosedCallEndsAsText", "done <tool_call>{\"name\": \"s\"",
                   {text("done "), text("<tool_call>{\"name\": \"s\"")}},
        ParserCase{"PlainText", "Nothing to call.", {text("Nothing to call.")}},
        ParserCase{"IllFormedBytesBecomeReplacementCharacters", "la\xF4net \xC3",
                   {text("la\xEF\xBF\xBDnet "), text("\xEF\xBF\xBD")}}),
    [](const auto& info) { return info.param.name; });

TEST(ToolCallParser, TextPiecesNeverEndInsideATagOrACharacter) {
  ToolCallParser parser;
  std::vector<GenerationEvent> events;
  // "é" is two bytes, split across pieces; the tag arrives one byte at a time.
  const std::string output = "caf\xC3\xA9 <tool_call>{\"name\": \"n\"}</tool_call> tail <tool";
  // Single-byte pieces put a boundary at every possible place, so each prefix of the tag and the
  // first half of "é" are at some moment the end of the held text.
  for (char byte : output) {
    for (auto& event : parser.feed(std::string_view(&byte, 1))) events.push_back(std::move(event));
  }
  std::string shown;
  for (const auto& event : events) {
    if (const auto* chunk = std::get_if<TextChunk>(&event)) {
      // A "<" is held from its first byte as a possible tag start, so none may show up in a chunk.
      EXPECT_EQ(chunk->text.find('<'), std::string::npos) << chunk->text;
      EXPECT_NE(static_cast<unsigned char>(chunk->text.back()), 0xC3) << "a chunk ends inside a character";
      shown += chunk->text;
    }
  }
  // The two spaces in a row are the one before the call and the one after it; the call itself
  // leaves nothing in the text.
  EXPECT_EQ(shown, "caf\xC3\xA9  tail ");
  EXPECT_EQ(std::ranges::count_if(events, [](const auto& e) { return std::holds_alternative<ChatToolCall>(e); }), 1);
  // "<tool" is still a possible tag start when the input ends, so only finish releases it.
  EXPECT_EQ(parser.finish(), std::vector<GenerationEvent>{text("<tool")});
}

// With recognition off, no tag is searched for or held back, so the whole output comes out as one
// chunk.
TEST(ToolCallParser, FamiliesWithoutCallsPassTagsThrough) {
  EXPECT_EQ(parseToolCalls("<tool_call>{\"name\": \"s\"}</tool_call>", /*recogniseCalls=*/false),
            std::vector<GenerationEvent>{text("<tool_call>{\"name\": \"s\"}</tool_call>")});
}

TEST(ToolCallParser, BodiesThatAreNotCalls) {
  // In turn: not an object, no name, a name that is not text, an id that is not text, and a bare
  // string.
  for (const char* body : {"[]", "{\"arguments\": {}}", "{\"name\": 3}", "{\"name\": \"s\", \"id\": 4}", "\"s\""}) {
    EXPECT_FALSE(parseToolCallBody(body).has_value()) << body;
  }
}

}  // namespace
}  // namespace nuvaro::worker::llama
