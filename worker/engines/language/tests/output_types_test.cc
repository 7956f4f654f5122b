/*
 * Checks the record types that the language model fills in, from three sides: reading content into
 * a record, writing a record back as content, and describing the record as a JSON schema. Reading
 * is strict about missing and mistyped properties but ignores extra ones and does not enforce the
 * guides. The schema texts are compared literally because they are what the model reads. Japanese
 * and English twins are compared property by property, so a change to one type has to be made in
 * its twin as well.
 */
#include "worker/engines/language/enrichment_output_types.h"

#include <gtest/gtest.h>

#include "worker/engines/language/answer_step.h"

namespace nuvaro::worker {
namespace {

GeneratedContent summaryContent() {
  // A valid summary with two deliberate oddities: 2.0 among the integers, and unknown properties
  // both at the top and inside a sentence. Other tests copy it and spoil one thing at a time.
  return {{"title", "t"},
          {"sentences", {{{"text", "s"}, {"lines", {1, 2.0}}, {"extra", 1}}}},
          {"topics", GeneratedContent::array()},
          {"counterpart", ""},
          {"unknown", true}};
}

TEST(OutputTypesTest, SummaryConstructsFromContentIgnoringExtras) {
  auto summary = SummaryOutput::fromGeneratedContent(summaryContent());
  ASSERT_TRUE(summary.has_value());
  EXPECT_EQ(summary->title, "t");
  ASSERT_EQ(summary->sentences.size(), 1u);
  // 2.0 is a whole number, so it reads as the integer 2.
  EXPECT_EQ(summary->sentences[0].lines, (std::vector<std::int64_t>{1, 2}));
  EXPECT_TRUE(summary->topics.empty());
}

// The content is rebuilt before each new defect, so an error can come from that defect alone. A
// missing property inside a sentence surfaces as the error of the whole summary.
TEST(OutputTypesTest, MissingOrMistypedPropertiesRefuseConstruction) {
  auto content = summaryContent();
  content.erase("counterpart");
  EXPECT_EQ(SummaryOutput::fromGeneratedContent(content).error(), ContentError::missingProperty);
  content = summaryContent();
  // An array with one wrong element is refused as a whole; the good "a" is not salvaged.
  content["topics"] = {"a", 1};
  EXPECT_EQ(SummaryOutputEN::fromGeneratedContent(content).error(), ContentError::wrongType);
  content = summaryContent();
  content["sentences"][0].erase("lines");
  EXPECT_EQ(SummaryOutput::fromGeneratedContent(content).error(), ContentError::missingProperty);
  // Content that is no object at all counts as a wrong type, not as an object that lacks its
  // properties.
  EXPECT_EQ(SummaryOutput::fromGeneratedContent(GeneratedContent::array()).error(), ContentError::wrongType);
}

TEST(OutputTypesTest, IntegersAreWholeNumbersWithinSixtyFourBits) {
  struct Case {
    GeneratedContent value;
    std::optional<std::int64_t> older;
  };
  // The edges are the doubles at the ends of the 64-bit range. -2^63 is INT64_MIN and is accepted;
  // 2^63 is one past INT64_MAX and is refused. A comparison with INT64_MAX converted to double
  // would let it in, since that conversion rounds up to 2^63. The unsigned 2^64 - 1 must not wrap
  // to -1.
  for (const auto& [value, older] : std::vector<Case>{{2, 2},
                                                      {2.0, 2},
                                                      {-3, -3},
                                                      {2.5, std::nullopt},
                                                      {1e20, std::nullopt},
                                                      {-9223372036854775808.0, INT64_MIN},
                                                      {9223372036854775808.0, std::nullopt},
                                                      {18446744073709551615ull, std::nullopt},
                                                      {true, std::nullopt},
                                                      {"2", std::nullopt}}) {
    auto change = ChangeOutput::fromGeneratedContent({{"older", value}});
    // A refused construction becomes nullopt, so one comparison covers both outcomes; which error
    // was given is not checked.
    EXPECT_EQ(change ? std::optional(change->older) : std::nullopt, older) << value.dump();
  }
}

TEST(OutputTypesTest, GuidesAreNotAppliedAgain) {
  // "plan" is not among the kinds 決定, 予定 and 事実 that the schema of the English twin lists. It must
  // still read back as it stands, and the four line numbers must come back uncut.
  GeneratedContent event = {{"text", "x"}, {"kind", "plan"},     {"lines", {1, 2, 3, 4}}, {"when", ""},
                            {"people", GeneratedContent::array()}, {"companies", GeneratedContent::array()},
                            {"projects", GeneratedContent::array()}};
  auto events = EventsOutput::fromGeneratedContent({{"events", {event}}});
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->events[0].kind, "plan");
  EXPECT_EQ(events->events[0].lines.size(), 4u);
}

TEST(OutputTypesTest, RecordsRoundTripThroughTheirContent) {
  // The values are given by position, so reordering the fields of the record changes what this
  // line builds. ScriptedLanguageModel::scriptValue answers with generatedContent(), so tests that
  // use it depend on this round trip.
  EventsOutputEN events{{{"x", "決定", {1}, "next week", {"田中"}, {"A社"}, {"P"}}}};
  EXPECT_EQ(EventsOutputEN::fromGeneratedContent(events.generatedContent()), events);
  SpeakerNamesOutput names{{{"相手A", "田中", 3}}};
  EXPECT_EQ(SpeakerNamesOutput::fromGeneratedContent(names.generatedContent()), names);
  ChangeCheckOutput check{true};
  EXPECT_EQ(ChangeCheckOutput::fromGeneratedContent(check.generatedContent()), check);
  // Comparing the dumped text also fixes the order of the properties, which a comparison of values
  // might not show.
  EXPECT_EQ(events.generatedContent().dump(),
            R"({"events":[{"text":"x","kind":"決定","lines":[1],"when":"next week","people":["田中"],"companies":["A社"],"projects":["P"]}]})");
}

TEST(OutputTypesTest, JsonSchemaOfSummary) {
  // The literal fixes the order of keys at each level, for instance description before maxItems,
  // as well as the wording. additionalProperties is false here although reading tolerates extras:
  // the schema asks for more than fromGeneratedContent insists on.
  EXPECT_EQ(jsonSchema(SummaryOutput::generationSchema()).dump(),
            R"({"title":"SummaryOutput","type":"object","properties":{)"
            R"("title":{"type":"string","description":"会話を一言で表すタイトル（30文字以内）"},)"
            R"("sentences":{"type":"array","items":{"title":"NumberedSentence","type":"object","properties":{)"
            R"("text":{"type":"string","description":"文"},)"
            R"("lines":{"type":"array","items":{"type":"integer"},"description":"この文の根拠になった発言の番号（行の先頭の [ ] の中の数字）。1〜3個","maxItems":3}},)"
            R"("required":["text","lines"],"additionalProperties":false},)"
            R"("description":"会話の要約の文（1〜5文）。1文ずつ、根拠の発言の番号を付ける","maxItems":5},)"
            R"("topics":{"type":"array","items":{"type":"string"},"description":"会話に実際に出てくる名詞から選んだ話題（最大5つ）","maxItems":5},)"
            R"("counterpart":{"type":"string","description":"話の相手の会社名またはチーム名だけ（例:「A社の田中です」なら「A社」、「デザインチームの伊藤です」なら「デザインチーム」）。人の名前は入れない。文字起こしに出てこなければ空の文字列"}},)"
            R"("required":["title","sentences","topics","counterpart"],"additionalProperties":false})");
  // auto copies the node out of the temporary schema; a reference would dangle after this
  // statement.
  auto kind = jsonSchema(EventLineEN::generationSchema())["properties"]["kind"];
  // The kind words stay Japanese in the English schema too, and its description explains them.
  EXPECT_EQ(kind["enum"], (nlohmann::ordered_json{"決定", "予定", "事実"}));
  EXPECT_EQ(kind["description"], "The kind: 決定 (decided), 予定 (planned), 事実 (a fact)");
  EXPECT_EQ(EventLine::generationSchema().properties[1].description, "種類");
}

// Twins differ only in the type they name and in the descriptions.
template <class Japanese, class English>
void expectTwins() {
  // Takes the Japanese type first and its twin second. Swapped arguments fail at the name check,
  // which expects the suffix "EN" on the second.
  auto japanese = Japanese::generationSchema();
  auto english = English::generationSchema();
  EXPECT_EQ(english.typeName, japanese.typeName + "EN");
  // The loop indexes both lists with one counter, so the sizes must agree first. A failed ASSERT
  // leaves just this helper, and the remaining pairs are still compared.
  ASSERT_EQ(japanese.properties.size(), english.properties.size());
  for (std::size_t i = 0; i < japanese.properties.size(); ++i) {
    const auto& a = japanese.properties[i];
    const auto& b = english.properties[i];
    EXPECT_EQ(a.name, b.name);
    // Equal descriptions mean that a text was left untranslated, so they fail here, while names,
    // kinds and guides must be equal.
    EXPECT_NE(a.description, b.description) << a.name;
    EXPECT_EQ(a.type.kind, b.type.kind);
    EXPECT_EQ(a.guides, b.guides);
    // For a nested record this compares the type name and does not descend into its properties.
    // CommitmentLine and SpeakerNameLine get that comparison through their own calls below.
    if (a.type.element) {
      EXPECT_EQ(b.type.element->typeName, a.type.element->typeName + "EN");
    }
  }
}

TEST(OutputTypesTest, TwinsDifferOnlyInNamesAndGuideTexts) {
  expectTwins<SummaryOutput, SummaryOutputEN>();
  expectTwins<ActionItemsOutput, ActionItemsOutputEN>();
  expectTwins<TheirCommitmentsOutput, TheirCommitmentsOutputEN>();
  expectTwins<CommitmentLine, CommitmentLineEN>();
  expectTwins<EventsOutput, EventsOutputEN>();
  expectTwins<KeyLineNumbers, KeyLineNumbersEN>();
  expectTwins<SpeakerNamesOutput, SpeakerNamesOutputEN>();
  expectTwins<SpeakerNameLine, SpeakerNameLineEN>();
  expectTwins<ChangeOutput, ChangeOutputEN>();
  expectTwins<ChangeCheckOutput, ChangeCheckOutputEN>();
  expectTwins<AnswerStep, AnswerStepEN>();
}

TEST(OutputTypesTest, FieldOrderAndGuides) {
  // Property order is part of the contract: jsonSchema lists the properties in this order, and
  // other tests here address them by index.
  auto names = [](const GenerationSchema& schema) {
    std::vector<std::string> result;
    for (const auto& property : schema.properties) result.push_back(property.name);
    return result;
  };
  EXPECT_EQ(names(EventLine::generationSchema()),
            (std::vector<std::string>{"text", "kind", "lines", "when", "people", "companies", "projects"}));
  EXPECT_EQ(names(CommitmentLine::generationSchema()), (std::vector<std::string>{"text", "lines", "due"}));
  EXPECT_EQ(names(SpeakerNameLine::generationSchema()), (std::vector<std::string>{"speaker", "name", "line"}));
  // Reads the first guide of the first property; at(0) throws if that property has none.
  auto maximum = [](const GenerationSchema& schema) { return schema.properties[0].guides.at(0).maximumCount; };
  EXPECT_EQ(maximum(ActionItemsOutput::generationSchema()), 10);
  EXPECT_EQ(maximum(TheirCommitmentsOutput::generationSchema()), 10);
  EXPECT_EQ(maximum(EventsOutput::generationSchema()), 10);
  EXPECT_EQ(maximum(KeyLineNumbers::generationSchema()), 15);
  EXPECT_EQ(maximum(SpeakerNamesOutput::generationSchema()), 8);
  // No guide limits this number, so a model can answer outside the candidates. The supersede tests
  // check that the engine then gives no pair.
  EXPECT_TRUE(ChangeOutput::generationSchema().properties[0].guides.empty());
}

// The guide texts that carry quotation marks, signs or labels of the other
// language, as the model reads them.
TEST(OutputTypesTest, GuideTextsKeepTheirQuotesAndLabels) {
  struct Case {
    GenerationSchema schema;
    std::size_t property;
    std::string_view description;
  };
  // The second value is the property's position, so a new or moved property shifts what a row
  // checks. The English texts keep labels such as 自分 and 相手A, because the transcript lines show
  // them in that form.
  for (const auto& [schema, property, description] : std::vector<Case>{
           {SummaryOutputEN::generationSchema(), 3,
            "Only the company or team name of the other side (for \"I'm Tanaka from A Corp\", \"A Corp\"; for \"I'm Ito "
            "from the design team\", \"design team\"). No person's name. An empty string if the transcript does not say it"},
           {SummaryOutputEN::generationSchema(), 0,
            "A short title that says what the conversation was (60 characters or fewer)"},
           {ActionItemsOutputEN::generationSchema(), 0,
            "Each thing 自分 said they will do (will do, will send, will make, will fix, will hand in), one at a time. Two "
            "in one line become two. Without \"I\", starting with the verb. The deadline goes in due, not in the text. "
            "With the numbers of its lines. Empty if none"},
           {CommitmentLineEN::generationSchema(), 2,
            "The deadline as said (such as \"by Friday\", \"next week\", \"end of the month\"). An empty string if none"},
           {CommitmentLine::generationSchema(), 2,
            "期限の言い方を発言のまま（例:「金曜まで」「来週中」「月末」）。無ければ空の文字列"},
           {EventLineEN::generationSchema(), 3,
            "The day this event points at, as the lines say it (e.g. \"next Wednesday\", \"September 30\", \"end of the "
            "month\"). An empty string if none"},
           {SpeakerNameLineEN::generationSchema(), 0, "The line's speaker label as shown (e.g. 相手A)"},
           {SpeakerNameLine::generationSchema(), 0, "行の話者の表示のまま（例: 相手A）"},
           {ChangeOutput::generationSchema(), 0,
            "新しい出来事が内容を変えた、前の出来事の番号。どれも同じことの変更でなければ 0"},
           {KeyLineNumbers::generationSchema(), 0, "会話の要約に欠かせない発言の番号（行の先頭の [ ] の中の数字）"},
       }) {
    // at() turns a position past the end into an exception instead of an invalid read.
    EXPECT_EQ(schema.properties.at(property).description, description) << schema.typeName;
  }
}

TEST(OutputTypesTest, AnswerStepReadsOptionalProperties) {
  auto step = AnswerStep::fromGeneratedContent({{"action", "tool"}, {"tool", "search"}});
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->tool, "search");
  EXPECT_FALSE(step->arguments.has_value());
  // action is the one property that must be present; without it the step is refused even though
  // tool is given.
  EXPECT_FALSE(AnswerStep::fromGeneratedContent({{"tool", "search"}}).has_value());
  // Optional means that a property may be absent, not that its type is free: a number as answer
  // refuses the whole step.
  EXPECT_FALSE(AnswerStepEN::fromGeneratedContent({{"action", "answer"}, {"answer", 3}}).has_value());
  auto schema = jsonSchema(AnswerStepEN::generationSchema());
  EXPECT_EQ(schema["required"], (nlohmann::ordered_json{"action"}));
  EXPECT_EQ(schema["properties"]["action"]["enum"], (nlohmann::ordered_json{"tool", "answer"}));
  // Index 2 is arguments and index 3 below is answer. The example in this guide is JSON itself, so
  // its quotation marks must reach the model intact.
  EXPECT_EQ(AnswerStep::generationSchema().properties[2].description,
            "道具の引数の JSON（例: {\"terms\":[\"見積もり\"],\"period\":\"先週\"}）");
  EXPECT_EQ(AnswerStepEN::generationSchema().properties[3].description,
            "The answer, and the \"Next questions:\" lines at its end (when action is answer)");
}

}  // namespace
}  // namespace nuvaro::worker
