// The structured records the language model fills for enrichment and
// supersede judging: twelve types with Japanese guide texts, each with an
// English twin (the name followed by EN) that differs only in its guides.
//
// Every type has `generationSchema()` (built afresh on each call),
// `fromGeneratedContent` (each field read by name in field order as a
// required value; undeclared properties ignored; guides not applied again)
// and `generatedContent()` (one property per field, in field order).
#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>
#include "worker/engines/language/generated_content.h"
#include "worker/engines/language/generation_schema.h"

namespace nuvaro::worker {

// Declares the three members every output type has; `English` picks the twin.
#define NUVARO_OUTPUT_TYPE_MEMBERS(Type)                                                  \
  static GenerationSchema generationSchema();                                            \
  static std::expected<Type, ContentError> fromGeneratedContent(const GeneratedContent&); \
  GeneratedContent generatedContent() const;                                              \
  bool operator==(const Type&) const = default;

template <bool English>
struct BasicNumberedSentence {
  static constexpr std::string_view typeName = English ? "NumberedSentenceEN" : "NumberedSentence";
  std::string text;
  std::vector<std::int64_t> lines;  // at most 3
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicNumberedSentence)
};

template <bool English>
struct BasicSummaryOutput {
  static constexpr std::string_view typeName = English ? "SummaryOutputEN" : "SummaryOutput";
  std::string title;
  std::vector<BasicNumberedSentence<English>> sentences;  // at most 5
  std::vector<std::string> topics;                        // at most 5
  std::string counterpart;
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicSummaryOutput)
};

template <bool English>
struct BasicCommitmentLine {
  static constexpr std::string_view typeName = English ? "CommitmentLineEN" : "CommitmentLine";
  std::string text;
  std::vector<std::int64_t> lines;  // at most 3
  std::string due;
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicCommitmentLine)
};

template <bool English>
struct BasicActionItemsOutput {
  static constexpr std::string_view typeName = English ? "ActionItemsOutputEN" : "ActionItemsOutput";
  std::vector<BasicCommitmentLine<English>> items;  // at most 10
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicActionItemsOutput)
};

template <bool English>
struct BasicTheirCommitmentsOutput {
  static constexpr std::string_view typeName = English ? "TheirCommitmentsOutputEN" : "TheirCommitmentsOutput";
  std::vector<BasicCommitmentLine<English>> items;  // at most 10
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicTheirCommitmentsOutput)
};

template <bool English>
struct BasicEventLine {
  static constexpr std::string_view typeName = English ? "EventLineEN" : "EventLine";
  std::string text;
  std::string kind;  // one of 決定, 予定, 事実 in both twins
  std::vector<std::int64_t> lines;  // at most 3
  std::string when;
  std::vector<std::string> people;     // at most 5
  std::vector<std::string> companies;  // at most 5
  std::vector<std::string> projects;   // at most 5
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicEventLine)
};

template <bool English>
struct BasicEventsOutput {
  static constexpr std::string_view typeName = English ? "EventsOutputEN" : "EventsOutput";
  std::vector<BasicEventLine<English>> events;  // at most 10
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicEventsOutput)
};

template <bool English>
struct BasicKeyLineNumbers {
  static constexpr std::string_view typeName = English ? "KeyLineNumbersEN" : "KeyLineNumbers";
  std::vector<std::int64_t> numbers;  // at most 15
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicKeyLineNumbers)
};

template <bool English>
struct BasicSpeakerNameLine {
  static constexpr std::string_view typeName = English ? "SpeakerNameLineEN" : "SpeakerNameLine";
  std::string speaker;
  std::string name;
  std::int64_t line = 0;
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicSpeakerNameLine)
};

template <bool English>
struct BasicSpeakerNamesOutput {
  static constexpr std::string_view typeName = English ? "SpeakerNamesOutputEN" : "SpeakerNamesOutput";
  std::vector<BasicSpeakerNameLine<English>> names;  // at most 8
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicSpeakerNamesOutput)
};

template <bool English>
struct BasicChangeOutput {
  static constexpr std::string_view typeName = English ? "ChangeOutputEN" : "ChangeOutput";
  std::int64_t older = 0;  // 0: the new event changes none of the earlier ones
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicChangeOutput)
};

template <bool English>
struct BasicChangeCheckOutput {
  static constexpr std::string_view typeName = English ? "ChangeCheckOutputEN" : "ChangeCheckOutput";
  bool isChange = false;
  NUVARO_OUTPUT_TYPE_MEMBERS(BasicChangeCheckOutput)
};

#undef NUVARO_OUTPUT_TYPE_MEMBERS

using NumberedSentence = BasicNumberedSentence<false>;
using NumberedSentenceEN = BasicNumberedSentence<true>;
using SummaryOutput = BasicSummaryOutput<false>;
using SummaryOutputEN = BasicSummaryOutput<true>;
using CommitmentLine = BasicCommitmentLine<false>;
using CommitmentLineEN = BasicCommitmentLine<true>;
using ActionItemsOutput = BasicActionItemsOutput<false>;
using ActionItemsOutputEN = BasicActionItemsOutput<true>;
using TheirCommitmentsOutput = BasicTheirCommitmentsOutput<false>;
using TheirCommitmentsOutputEN = BasicTheirCommitmentsOutput<true>;
using EventLine = BasicEventLine<false>;
using EventLineEN = BasicEventLine<true>;
using EventsOutput = BasicEventsOutput<false>;
using EventsOutputEN = BasicEventsOutput<true>;
using KeyLineNumbers = BasicKeyLineNumbers<false>;
using KeyLineNumbersEN = BasicKeyLineNumbers<true>;
using SpeakerNameLine = BasicSpeakerNameLine<false>;
using SpeakerNameLineEN = BasicSpeakerNameLine<true>;
using SpeakerNamesOutput = BasicSpeakerNamesOutput<false>;
using SpeakerNamesOutputEN = BasicSpeakerNamesOutput<true>;
using ChangeOutput = BasicChangeOutput<false>;
using ChangeOutputEN = BasicChangeOutput<true>;
using ChangeCheckOutput = BasicChangeCheckOutput<false>;
using ChangeCheckOutputEN = BasicChangeCheckOutput<true>;

}  // namespace nuvaro::worker
