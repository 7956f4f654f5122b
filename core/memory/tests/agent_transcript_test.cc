#include "core/memory/agent_transcript.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "core/memory/tag_blocks.h"

namespace nuvaro::core {
namespace {

using Turn = AgentTranscript::Turn;

std::string chars(std::size_t count) { return std::string(count, 'a'); }

// The removals as the tag expression performs them, for comparison on short
// ASCII texts (the standard library's engine recurses on long ones).
std::string referenceRemoval(std::string text) {
  static const std::regex block(R"(<([a-z][a-z0-9]*[-_][a-z0-9_-]+)(\s[^>]*)?>[\s\S]*?</\1>)");
  std::smatch match;
  while (std::regex_search(text, match, block)) text.erase(static_cast<std::size_t>(match.position(0)), match.length(0));
  return text;
}

bool referenceHoldsTag(const std::string& text) {
  static const std::regex tag(R"(</?[a-z][a-z0-9]*[-_][a-z0-9_-]+(\s[^>]*)?>)");
  return std::regex_search(text, tag);
}

TEST(TagBlocks, RemovalsAsTheExpressionMakesThem) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"<system-reminder>x</system-reminder>", ""},
      {"<system-reminder>x</system-reminder> words ", " words "},
      {"<a-b>1</a-b> mid <c_d k=\"v\">2\n3</c_d>", " mid "},
      {"<a-b><c-d>in</c-d></a-b>after", "after"},             // nested of another name: goes with the outer
      {"<a-b>1<a-b>2</a-b>3</a-b>", "3</a-b>"},                // same name: the first closing ends it
      {"<a-b>open only", "<a-b>open only"},
      {"<Ab-c>x</Ab-c> <abc>x</abc> <a->x</a->", "<Ab-c>x</Ab-c> <abc>x</abc> <a->x</a->"},
      {"<a-bx>no</a-b>", "<a-bx>no</a-b>"},                    // the closing must carry the same name
      {"<a-b\tattr=1 >x</a-b>", ""},
      {"<a-b/>x</a-b>", "<a-b/>x</a-b>"},                      // "/" is neither white space nor ">"
      {"<x-y>aa</x-<z-w>hi</z-w>y>", ""},                      // a cut joins a closing tag together
      {"<x-<z-w>hi</z-w>y>body</x-y>", ""},                    // and an opening tag
      {"<a-b>\u3000</a-b>", ""},
      {"<a-b\u3000k>x</a-b>", ""},                             // an ideographic space is white space too
  };
  for (const Case& c : cases) EXPECT_EQ(removingTagBlocks(c.text), c.expected) << c.text;
}

TEST(TagBlocks, AgreeWithTheExpressionOnRandomTexts) {
  std::mt19937 random(5);
  const std::vector<std::string> pieces = {"<a-b>", "</a-b>", "<a-b x>", "<c_d>", "</c_d>", "<a-", "b>", "</",
                                           "<",     ">",      "/",       " ",     "x",      "-",   "a", "\n", "<A-b>", "</a-b"};
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 20)(random);
    for (int i = 0; i < count; ++i) text += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
    ASSERT_EQ(removingTagBlocks(text), referenceRemoval(text)) << text;
    ASSERT_EQ(holdsTag(text), referenceHoldsTag(text)) << text;
  }
}

TEST(TagBlocks, ManyUnclosedTagsStayCheap) {
  // Pasted web components: thousands of opening tags without their closing
  // tags, and blocks among them. Each opening is looked at a bounded number
  // of times, not searched to the end again for every block.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "<my-el a=1>t<x-y>b</x-y>";
  const std::string cleaned = removingTagBlocks(text);
  std::string expected;
  for (int i = 0; i < 3000; ++i) expected += "<my-el a=1>t";
  EXPECT_EQ(cleaned, expected);
  EXPECT_TRUE(holdsTag(cleaned));
}

TEST(AgentTranscript, CleanText) {
  EXPECT_EQ(AgentTranscript::cleanText(chars(30000)), chars(30000));
  EXPECT_EQ(AgentTranscript::cleanText(chars(30001)), "");
  EXPECT_EQ(AgentTranscript::cleanText("<command-name>/x</command-name>"), "");
  EXPECT_EQ(AgentTranscript::cleanText("<command-name>/x</command-name>\n  fix the test \n"), "fix the test");
  EXPECT_EQ(AgentTranscript::cleanText("<open-tag> and no closing"), "");
  EXPECT_EQ(AgentTranscript::cleanText("<a-b>1<a-b>2</a-b>3</a-b>"), "");
  EXPECT_EQ(AgentTranscript::cleanText(" <Capital-Tag>x</Capital-Tag> <plain>y</plain>\t"), "<Capital-Tag>x</Capital-Tag> <plain>y</plain>");
}

TEST(AgentTranscript, LineCount) {
  EXPECT_EQ(AgentTranscript::lineCount("a\nb"), 2u);
  EXPECT_EQ(AgentTranscript::lineCount("a\nb\n"), 2u);
  EXPECT_EQ(AgentTranscript::lineCount("\n\n"), 2u);
  EXPECT_EQ(AgentTranscript::lineCount(""), 0u);
}

std::string lines(std::initializer_list<std::string> items) {
  std::string text;
  for (const std::string& item : items) text += item + "\n";
  return text;
}

const std::string kUser = R"({"type":"user","origin":{"kind":"human"},"message":{"content":"%"}})";

std::string user(const std::string& text) {
  std::string line = kUser;
  line.replace(line.find('%'), 1, text);
  return line;
}

TEST(AgentTranscript, ClaudeCodeLogs) {
  const std::string reply = R"({"type":"assistant","message":{"content":[{"type":"text","text":"done"},{"type":"tool_use","text":"no"}]}})";
  const auto turns = AgentTranscript::turns(lines({user("first"), reply, user("second"), user("third"), "[1,2]", "{broken",
                                                   R"({"type":"user","origin":{"kind":"human"},"toolUseResult":null,"message":{"content":"tool"}})",
                                                   R"({"type":"user","origin":{"kind":"human"},"isMeta":true,"message":{"content":"meta"}})",
                                                   R"({"type":"user","origin":{"kind":"human"},"isMeta":"true","message":{"content":"kept"}})",
                                                   R"({"type":"user","message":{"content":"no origin"}})",
                                                   R"({"type":"user","origin":{"kind":"human"},"message":{"content":[{"type":"text","text":"parts"},{"type":"image","text":"x"}]}})"}),
                                            BrainInput::claudeCode);
  ASSERT_TRUE(turns);
  EXPECT_EQ(*turns, (std::vector<Turn>{{"first", ""}, {"second", "done"}, {"third", "done"}, {"kept", "done"}, {"parts", "done"}}));

  EXPECT_EQ(AgentTranscript::turns(lines({reply}), BrainInput::claudeCode), std::nullopt);
  EXPECT_EQ(AgentTranscript::turns(lines({user("<system-reminder>x</system-reminder>")}), BrainInput::claudeCode),
            std::vector<Turn>{});
  const std::string longReply = R"({"type":"assistant","message":{"content":")" + chars(600) + R"("}})";
  const auto cut = AgentTranscript::turns(lines({longReply, user("q")}), BrainInput::claudeCode);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0].replyHead, chars(500));
  EXPECT_EQ(AgentTranscript::turns("anything", BrainInput::meetings), std::nullopt);
}

TEST(AgentTranscript, CodexLogs) {
  const std::string userMessage =
      R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"UserMessage","content":[{"type":"text","text":"early"}]}}})";
  const std::string agentMessage =
      R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"AgentMessage","content":[{"type":"output","text":"answer"}]}}})";
  const std::string session = R"({"type":"session_meta","payload":{"source":"cli"}})";
  const auto turns = AgentTranscript::turns(lines({userMessage, session, agentMessage, userMessage}), BrainInput::codex);
  ASSERT_TRUE(turns);
  EXPECT_EQ(*turns, (std::vector<Turn>{{"early", ""}, {"early", "answer"}}));

  EXPECT_EQ(AgentTranscript::turns(lines({userMessage}), BrainInput::codex), std::nullopt);
  EXPECT_EQ(AgentTranscript::turns(lines({R"({"type":"session_meta","payload":{"source":"exec"}})", userMessage}), BrainInput::codex),
            std::nullopt);
  EXPECT_EQ(AgentTranscript::turns(lines({R"({"type":"session_meta","payload":{"source":"vscode"}})"}), BrainInput::codex),
            std::vector<Turn>{});
}

}  // namespace
}  // namespace nuvaro::core
