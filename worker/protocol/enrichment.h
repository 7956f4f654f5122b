// The enrichment wire types: a conversation's lines for the language model
// and the organised record it gives back, the failures of the language
// requests, the availability answer, and the two language codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

// The deleted constructor leaves this as a holder of constants. The `language` fields are plain
// strings, so these two names do not form a closed set.
struct LanguageCode {
  LanguageCode() = delete;
  static constexpr std::string_view japanese = "ja";  // the default language
  static constexpr std::string_view english = "en";   // the one code that switches to English
};

// One request carries the whole conversation, because replies refer to its lines by position and
// not by any identifier. Reordering or dropping lines after sending would make the returned
// numbers point at other text.
struct EnrichmentRequest {
  struct Line {
    bool isUser = false;
    std::string speaker;  // the label shown to the model ("自分", "相手A")
    std::string text;
    bool operator==(const Line& other) const;
  };

  // A reply number n means lines[n - 1]: with three lines, lineNumbers of 1 and 3 name lines[0]
  // and lines[2], and 0 names no line.
  std::vector<Line> lines;  // numbered from 1 in replies
  // May be empty, but the key is required, so a writer with no names still sends an empty array.
  std::vector<std::string> knownCounterparts;
  std::string language;  // absent or null reads as "ja"
  bool operator==(const EnrichmentRequest& other) const;

  // The JSON document.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<EnrichmentRequest> decode(std::string_view bytes);
};

// Ties a speaker label to a name, with one line number alongside. The initial lineNumber of 0 lies
// outside the 1-based numbering, so a default-made value points at no line.
struct GeneratedSpeakerName {
  std::string speaker;
  std::string name;
  std::int64_t lineNumber = 0;
  bool operator==(const GeneratedSpeakerName& other) const;
};

// Has no document functions of its own and travels inside GeneratedEnrichment::events. Its seven
// fields are required, so a writer sends `when` and the three name lists even when they are empty.
struct GeneratedEvent {
  std::string text;
  // Kept as text and not as an enum, so an unfamiliar kind does not make the whole record
  // unreadable. Code that branches on it needs a path for other values.
  std::string kind;  // "decision", "plan" or "fact" as the worker writes it; any text reads
  std::vector<std::int64_t> lineNumbers;
  std::string when;
  std::vector<std::string> people;
  std::vector<std::string> companies;
  std::vector<std::string> projects;
  bool operator==(const GeneratedEvent& other) const;
};

// The first four members are required and the last four are optional. The plain vectors can be
// empty but not absent, whereas the optional members keep those two states apart.
struct GeneratedEnrichment {
  struct DraftText {
    std::string text;
    std::vector<std::int64_t> lineNumbers;
    bool operator==(const DraftText& other) const;
  };
  struct Commitment {
    std::string text;
    std::vector<std::int64_t> lineNumbers;
    // Not an optional, so after reading, a missing deadline and an empty one are the same value.
    std::string due;  // the deadline in the conversation's words; absent or null reads as ""
    bool operator==(const Commitment& other) const;
  };

  std::string title;
  std::vector<DraftText> summarySentences;
  std::vector<std::string> topics;
  std::vector<Commitment> actionItems;
  // No value and an empty list are different: nullopt means the record does not hold the list, an
  // engaged empty vector means the list was given with nothing in it. Test for a value before
  // reading the elements.
  std::optional<std::vector<Commitment>> theirActionItems;
  std::optional<std::string> counterpart;
  std::optional<std::vector<GeneratedEvent>> events;
  std::optional<std::vector<GeneratedSpeakerName>> speakerNames;
  bool operator==(const GeneratedEnrichment& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<GeneratedEnrichment> decode(std::string_view bytes);
};

// Travels by the text in the table below, not by its number, so reordering the enumerators leaves
// the wire form alone.
enum class EnrichmentFailure { disconnected, timeout, refused, invalidOutput, contextExceeded, unavailable };

// The count is part of the type, so a new enumerator needs both a row here and a larger number.
// Changing a text changes what the peer has to recognise, even if the enumerator keeps its name.
inline constexpr platform::RawValueTable<EnrichmentFailure, 6> kEnrichmentFailureRawValues{{
    {EnrichmentFailure::disconnected, "disconnected"},
    {EnrichmentFailure::timeout, "timeout"},
    {EnrichmentFailure::refused, "refused"},
    {EnrichmentFailure::invalidOutput, "invalidOutput"},
    {EnrichmentFailure::contextExceeded, "contextExceeded"},
    {EnrichmentFailure::unavailable, "unavailable"},
}};

enum class LanguageModelAvailability { available, appleIntelligenceOff, deviceNotEligible, modelNotReady, other };

// Follows the same rule as the failure table: five enumerators, five rows, and the texts are the
// contract with the peer.
inline constexpr platform::RawValueTable<LanguageModelAvailability, 5> kLanguageModelAvailabilityRawValues{{
    {LanguageModelAvailability::available, "available"},
    {LanguageModelAvailability::appleIntelligenceOff, "appleIntelligenceOff"},
    {LanguageModelAvailability::deviceNotEligible, "deviceNotEligible"},
    {LanguageModelAvailability::modelNotReady, "modelNotReady"},
    {LanguageModelAvailability::other, "other"},
}};

// "ja", the default of every `language` field.
std::string defaultLanguage();

// Connects the enum to its table for the wire templates. The member is a reference to the inline
// constant, so the rows are kept in one place and not copied.
template <>
struct WireRawValues<EnrichmentFailure> {
  static constexpr const auto& table = kEnrichmentFailureRawValues;
};
template <>
struct WireRawValues<LanguageModelAvailability> {
  static constexpr const auto& table = kLanguageModelAvailabilityRawValues;
};
// Each field pairs a JSON key with a member pointer. Renaming the C++ member therefore leaves the
// document unchanged, while editing the quoted key changes the format. A member left out of the
// list is unknown to code that works from it.
template <>
struct WireRecord<EnrichmentRequest::Line> {
  using Line = EnrichmentRequest::Line;
  static constexpr auto fields = std::tuple{requiredField("isUser", &Line::isUser), requiredField("speaker", &Line::speaker),
                                            requiredField("text", &Line::text)};
};
template <>
struct WireRecord<EnrichmentRequest> {
  // The default is given as a function address, which is a constant the constexpr tuple can hold;
  // the string itself is made when the function is called.
  static constexpr auto fields = std::tuple{requiredField("lines", &EnrichmentRequest::lines),
                                            requiredField("knownCounterparts", &EnrichmentRequest::knownCounterparts),
                                            defaultedField("language", &EnrichmentRequest::language, &defaultLanguage)};
};
template <>
struct WireRecord<GeneratedEnrichment::DraftText> {
  using DraftText = GeneratedEnrichment::DraftText;
  static constexpr auto fields =
      std::tuple{requiredField("text", &DraftText::text), requiredField("lineNumbers", &DraftText::lineNumbers)};
};
template <>
struct WireRecord<GeneratedEnrichment::Commitment> {
  using Commitment = GeneratedEnrichment::Commitment;
  // The unary plus turns the captureless lambda into a plain function pointer, the same type as
  // the address of defaultLanguage, so both defaults fit one form of defaultedField.
  static constexpr auto fields =
      std::tuple{requiredField("text", &Commitment::text), requiredField("lineNumbers", &Commitment::lineNumbers),
                 defaultedField("due", &Commitment::due, +[] { return std::string(); })};
};
template <>
struct WireRecord<GeneratedSpeakerName> {
  static constexpr auto fields =
      std::tuple{requiredField("speaker", &GeneratedSpeakerName::speaker), requiredField("name", &GeneratedSpeakerName::name),
                 requiredField("lineNumber", &GeneratedSpeakerName::lineNumber)};
};
template <>
struct WireRecord<GeneratedEvent> {
  static constexpr auto fields =
      std::tuple{requiredField("text", &GeneratedEvent::text),           requiredField("kind", &GeneratedEvent::kind),
                 requiredField("lineNumbers", &GeneratedEvent::lineNumbers), requiredField("when", &GeneratedEvent::when),
                 requiredField("people", &GeneratedEvent::people),       requiredField("companies", &GeneratedEvent::companies),
                 requiredField("projects", &GeneratedEvent::projects)};
};
template <>
struct WireRecord<GeneratedEnrichment> {
  // The smallest document with the required keys is
  // {"title":"","summarySentences":[],"topics":[],"actionItems":[]}; the other four members then
  // hold no value.
  static constexpr auto fields = std::tuple{requiredField("title", &GeneratedEnrichment::title),
                                            requiredField("summarySentences", &GeneratedEnrichment::summarySentences),
                                            requiredField("topics", &GeneratedEnrichment::topics),
                                            requiredField("actionItems", &GeneratedEnrichment::actionItems),
                                            optionalField("theirActionItems", &GeneratedEnrichment::theirActionItems),
                                            optionalField("counterpart", &GeneratedEnrichment::counterpart),
                                            optionalField("events", &GeneratedEnrichment::events),
                                            optionalField("speakerNames", &GeneratedEnrichment::speakerNames)};
};

}  // namespace nuvaro::worker
