/*
 * Checks the fixed texts sent to the language model and the two parts built at run time,
 * counterpartNames and toolList. Prompts::forLanguage picks one complete set, Japanese or English,
 * and the rest of the tests read from such a set. Several texts are compared in full or searched
 * for exact phrases, since labels and kind words in them must match what other code writes and
 * reads.
 */
#include "worker/engines/language/prompts.h"

#include <gtest/gtest.h>

namespace nuvaro::worker {
namespace {

// The code is matched exactly, without trimming, case folding or region handling: "EN", "en-US"
// and "en " all get Japanese, as do unknown and empty codes.
TEST(PromptsTest, OnlyEnSelectsEnglish) {
  EXPECT_TRUE(Prompts::forLanguage("en").isEnglish);
  for (std::string_view code : {"ja", "", "EN", "en-US", "fr", "en "}) {
    Prompts prompts = Prompts::forLanguage(code);
    EXPECT_FALSE(prompts.isEnglish) << code;
    EXPECT_EQ(prompts.newEvent, "新しい出来事") << code;
  }
}

TEST(PromptsTest, Labels) {
  Prompts japanese = Prompts::forLanguage("ja");
  Prompts english = Prompts::forLanguage("en");
  EXPECT_EQ(japanese.earlierEvent, "前の出来事");
  // Japanese uses one label for both numbers. English needs two: the supersede question heads its
  // list with "Earlier events", while the check of a single pair says "Earlier event".
  EXPECT_EQ(japanese.earlierEvents, japanese.earlierEvent);
  EXPECT_EQ(english.newEvent, "New event");
  EXPECT_EQ(english.earlierEvent, "Earlier event");
  EXPECT_EQ(english.earlierEvents, "Earlier events");
}

TEST(PromptsTest, InstructionsKeepTheirSignsAndLabels) {
  Prompts japanese = Prompts::forLanguage("ja");
  Prompts english = Prompts::forLanguage("en");
  EXPECT_EQ(japanese.keyLines,
            "あなたは会話の記録を整理するアシスタントです。各行は「[番号] 話者: 発言」の形の会話の一部です。この部分から、"
            "会話の要約に欠かせない発言（決まったこと・約束・数字・相手の名前）の番号を選びます。");
  EXPECT_EQ(english.keyLines,
            "You are an assistant that organizes records of conversations. Each line is part of a conversation, in the "
            "form \"[number] speaker: what was said\". From this part, choose the numbers of the lines the "
            "conversation's summary cannot do without (what was decided, promises, numbers, the other side's names). "
            "Write in English.");
  // The English texts keep the Japanese labels and kind words.
  EXPECT_NE(english.events.find("(決定)"), std::string_view::npos);
  EXPECT_NE(english.theirActionItems.find("(such as 相手A)"), std::string_view::npos);
  EXPECT_NE(english.speakerNames.find("\"I'm △△ from ○○\""), std::string_view::npos);
  // The circles here are 〇, a different character from the ○ in the English text, so the two
  // search strings cannot be swapped.
  EXPECT_NE(japanese.speakerNames.find("「〇〇の△△です」"), std::string_view::npos);
  EXPECT_NE(japanese.changeCheck.find("例:「担当は山田さん」→「担当は木村さんに交代」は変更（true）。"), std::string_view::npos);
  // 0 is the agreed answer for no change, and the engine gives no pair for it.
  EXPECT_TRUE(english.changes.ends_with("If none applies, answer 0. Write in English."));
  for (const Prompts& prompts : {japanese, english}) {
    for (std::string_view text : {prompts.summary, prompts.actionItems, prompts.theirActionItems, prompts.keyLines,
                                  prompts.events, prompts.speakerNames, prompts.changes, prompts.changeCheck}) {
      EXPECT_TRUE(text.starts_with(prompts.isEnglish ? "You are an assistant that organizes records" : "あなたは"));
      // Each instruction is a single line; counterpartNames and toolList bring their own leading
      // newlines.
      EXPECT_EQ(text.find('\n'), std::string_view::npos);
    }
  }
}

TEST(PromptsTest, CounterpartNamesNote) {
  Prompts japanese = Prompts::forLanguage("ja");
  Prompts english = Prompts::forLanguage("en");
  // Without names the note vanishes entirely, heading and newlines included.
  EXPECT_EQ(japanese.counterpartNames({}), "");
  EXPECT_EQ(english.counterpartNames({}), "");
  std::vector<std::string> names{"A社", "B社", "A社"};
  // Repeated names are written out again, so A社 appears twice; mentionedCounterparts keeps repeats
  // as well. The separator is 、 here and a comma with a space in English.
  EXPECT_EQ(japanese.counterpartNames(names), "\n\n（これまでの相手の名前: A社、B社、A社。同じ相手ならこの名前を使う）");
  EXPECT_EQ(english.counterpartNames(names),
            "\n\n(Names used for counterparts so far: A社, B社, A社. Use the same name for the same counterpart.)");
}

TEST(PromptsTest, ToolList) {
  std::vector<ToolSpec> tools{{"search", "Find things", "{\"type\":\"object\"}"}, {"open", "Open one", "{}"}};
  // Each tool takes one line, with its schema text copied verbatim at the end, and no newline
  // follows the last.
  EXPECT_EQ(Prompts::forLanguage("en").toolList(tools),
            "\nTools (arguments follow this JSON Schema):\n- search: Find things {\"type\":\"object\"}\n- open: Open one {}");
  EXPECT_EQ(Prompts::forLanguage("ja").toolList(tools),
            "\n道具（arguments はこの JSON Schema に合わせる）：\n- search：Find things {\"type\":\"object\"}\n- open：Open one {}");
  // An empty list does not give an empty text: the model is told to stop calling tools and set
  // action to answer, the names that AnswerStep reads.
  EXPECT_EQ(Prompts::forLanguage("en").toolList({}), "\nNo more tools can be called. Set action to answer.");
  EXPECT_EQ(Prompts::forLanguage("EN").toolList({}), "\nもう道具は呼べません。action を answer にしてください。");
}

}  // namespace
}  // namespace nuvaro::worker
