/*
 * Turns a tool name and the JSON text a model wrote into a typed ToolInvocation.
 * ToolInvocation::parse checks the text, finds the name in kToolReaders and calls that tool's
 * reader, which fills its argument struct through a chain of Fields::take. The small read
 * functions underneath are lenient about form, accepting numbers, booleans and lists written as
 * text, but they keep an absent value apart from an unreadable one. An absent value can take a
 * default, while an unreadable one fails the whole call.
 */
#include "retrieval/tools/tool_invocation.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::retrieval {
namespace {

using nlohmann::json;

// A reader's failure: the value has the wrong type or form.
struct Unreadable {};

// Used mostly as Read<std::optional<T>>, with three outcomes: an error for a wrong form, an empty
// optional for an absent value, or the value.
template <class T>
using Read = std::expected<T, Unreadable>;

// An explicit null counts as absent. The pointer refers into `object` and is valid only as long as
// that is.
const json* member(const json& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

Read<std::optional<std::string>> readText(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) return std::unexpected(Unreadable{});
  std::string text = value->get<std::string>();
  // An empty text counts as absent, so "period":"" means no period, while "session":"" fails as a
  // missing required value. Nothing is trimmed: a single space is kept as text.
  if (text.empty()) return std::nullopt;
  return text;
}

// A whole decimal number with an optional sign, nothing else; none when it
// does not fit in 64 bits.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so the sign is taken off here and only a minus
  // is put back. "+5" gives 5; "+-5" fails the digit check below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsing the sign with the digits lets the most negative value through.
  const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  // A number beyond 64 bits ends here: 9223372036854775808 is all digits, but from_chars reports
  // it as out of range.
  if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

// Reads 5, 5.0, "5" and "+5" alike as 5. It refuses 5.5, "5.0", "" and true.
Read<std::optional<std::int64_t>> readInteger(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // is_number_integer is true for unsigned values as well, so they are excluded here and get the
  // range check below. Without that, a value of 2^63 or more would turn negative.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(Unreadable{});
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_float()) {
    // The range is checked before converting: a double outside it has no
    // 64-bit integer value.
    const double number = value->get<double>();
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // 2^63 is exact as a double, but the largest 64-bit integer is not and would round up to it.
    // The upper bound is therefore exclusive, while -2^63 is itself allowed.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -kTwoTo63 || number >= kTwoTo63) {
      return std::unexpected(Unreadable{});
    }
    return static_cast<std::int64_t>(number);
  }
  if (value->is_string()) {
    if (auto number = decimalInteger(value->get_ref<const std::string&>())) return *number;
  }
  return std::unexpected(Unreadable{});
}

// Takes true, "true" and "TRUE"; the numbers 1 and 0 fail, and so does an empty text, which
// readText would have treated as absent.
Read<std::optional<bool>> readBoolean(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) {
    const std::string lowered = platform::lowercased(value->get_ref<const std::string&>());
    if (lowered == "true") return true;
    if (lowered == "false") return false;
  }
  return std::unexpected(Unreadable{});
}

// Going through readText makes an empty id absent, while other text that is no UUID fails.
Read<std::optional<platform::UUID>> readUUID(const json& object, std::string_view key) {
  auto text = readText(object, key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  auto uuid = platform::UUID::parse(**text);
  if (!uuid) return std::unexpected(Unreadable{});
  return uuid;
}

// The words of a text split at ",", "、", spaces and U+3000, empty ones dropped.
std::vector<std::string> splitWords(std::string_view text) {
  static constexpr std::string_view kSeparators[] = {",", "\u3001", " ", "\u3000"};
  std::vector<std::string> words;
  std::string word;
  std::size_t at = 0;
  while (at < text.size()) {
    bool separated = false;
    for (std::string_view separator : kSeparators) {
      // Separators are matched as UTF-8 byte sequences. The two wide ones take three bytes each
      // and begin with a lead byte, so a match cannot start in the middle of another character,
      // and copying one byte at a time below is enough.
      if (text.substr(at).starts_with(separator)) {
        if (!word.empty()) words.push_back(std::move(word));
        // The moved-from string has an unspecified value, so it is cleared before the next word is
        // collected.
        word.clear();
        at += separator.size();
        separated = true;
        break;
      }
    }
    if (!separated) word += text[at++];
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// One element that is not a string rejects the whole array. Empty strings in it are kept, unlike
// in splitWords.
std::optional<std::vector<std::string>> stringArray(const json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json& element : value) {
    if (!element.is_string()) return std::nullopt;
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Read<std::vector<std::string>> readTextList(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (value == nullptr) return std::vector<std::string>();
  if (value->is_array()) {
    auto texts = stringArray(*value);
    if (!texts) return std::unexpected(Unreadable{});
    return std::move(*texts);
  }
  if (!value->is_string()) return std::unexpected(Unreadable{});
  const std::string& text = value->get_ref<const std::string&>();
  // A list may arrive as JSON inside a text: "[\"a\",\"b\"]" gives a and b. Text that is no such
  // array is split instead, so "a, b" also gives a and b, and "2026", which is valid JSON but no
  // array, stays the one word 2026.
  if (auto parsed = platform::parseJson(text)) {
    if (auto texts = stringArray(*parsed)) return std::move(*texts);
  }
  return splitWords(text);
}

// A text choice: absent gives `absent`; a text that names no choice fails.
template <class T>
Read<T> readChoice(const json& object, std::string_view key, T absent,
                   std::optional<T> (*fromRawValue)(std::string_view)) {
  auto text = readText(object, key);
  if (!text) return std::unexpected(text.error());
  // An empty text takes this path too, so "order":"" gives the same result as no order at all.
  if (!*text) return absent;
  auto choice = fromRawValue(**text);
  if (!choice) return std::unexpected(Unreadable{});
  return *choice;
}

template <class T>
Read<T> required(Read<std::optional<T>> read) {
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::unexpected(Unreadable{});
  return std::move(**read);
}

template <class T>
Read<T> withDefault(Read<std::optional<T>> read, T absent) {
  // Only absence takes the default: with a default of 10, a limit of "many" fails the call instead
  // of becoming 10.
  if (!read) return std::unexpected(read.error());
  return read->value_or(std::move(absent));
}

// Assigns each read value to its field; the first failure stops.
struct Fields {
  bool failed = false;

  template <class T>
  Fields& take(T& field, Read<T> read) {
    // The reads are arguments of the chained calls, so they still run after a failure; only their
    // results are dropped. The struct may then be half filled, which is why each reader tests
    // `failed` before returning it.
    if (failed) return *this;
    if (!read) {
      failed = true;
    } else {
      field = std::move(*read);
    }
    return *this;
  }
};

// A status filter: "dismissed" is read too, although the schema offers
// only "open" and "done".
std::optional<std::optional<core::ActionStatus>> statusChoice(std::string_view text) {
  auto status = core::actionStatusFromRawValue(text);
  // The outer optional tells whether the text is a status at all, and the inner one is the filter
  // itself. readChoice needs the two apart, because its absent value here is an empty filter,
  // which is a valid result.
  if (!status) return std::nullopt;
  return std::optional(status);
}

using Invocation = ToolInvocation::Value;

// Like the other readers, it looks up only the keys it names, so an extra key in the object is
// ignored and does not fail the call.
std::optional<Invocation> searchCall(const json& o) {
  SearchArguments a;
  Fields f;
  f.take(a.terms, readTextList(o, "terms"))
      .take(a.period, readText(o, "period"))
      .take(a.counterpart, readText(o, "counterpart"))
      .take(a.speakerName, readText(o, "speakerName"))
      .take(a.order, readChoice(o, "order", SearchOrder::time, searchOrderFromRawValue))
      .take(a.limit, withDefault<std::int64_t>(readInteger(o, "limit"), 10));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> contextCall(const json& o) {
  ToolInvocation::Context a;
  Fields f;
  // Only `number` is required. The other two become 5 when absent, not the 0 that the struct
  // starts with.
  f.take(a.number, required(readInteger(o, "number")))
      .take(a.before, withDefault<std::int64_t>(readInteger(o, "before"), 5))
      .take(a.after, withDefault<std::int64_t>(readInteger(o, "after"), 5));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> sessionCall(const json& o) {
  SessionArguments a;
  Fields f;
  f.take(a.sessionID, required(readText(o, "session")));
  if (f.failed) return std::nullopt;
  // The parts are fixed here and are not read from the arguments, so the model cannot choose them.
  a.include = {SessionPart::summary, SessionPart::actionItems, SessionPart::events};
  return a;
}

std::optional<Invocation> sessionListCall(const json& o) {
  SessionListArguments a;
  Fields f;
  f.take(a.period, readText(o, "period"))
      .take(a.counterpart, readText(o, "counterpart"))
      .take(a.topic, readText(o, "topic"));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> actionItemCall(const json& o) {
  ActionItemArguments a;
  Fields f;
  f.take(a.status, readChoice<std::optional<core::ActionStatus>>(o, "status", std::nullopt, statusChoice))
      .take(a.period, readText(o, "period"))
      .take(a.counterpart, readText(o, "counterpart"));
  if (f.failed) return std::nullopt;
  // The owner is fixed as well: an "owner" key in the arguments has no effect.
  a.owner = core::ActionOwner::me;
  return a;
}

std::optional<Invocation> eventCall(const json& o) {
  EventArguments a;
  Fields f;
  f.take(a.name, readText(o, "name"))
      .take(a.period, readText(o, "period"))
      .take(a.periodOf, readChoice(o, "periodOf", EventDateBasis::said, eventDateBasisFromRawValue))
      .take(a.term, readText(o, "term"))
      .take(a.includeSuperseded, withDefault(readBoolean(o, "includeSuperseded"), false));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> countCall(const json& o) {
  CountArguments a;
  Fields f;
  f.take(a.terms, readTextList(o, "terms"))
      .take(a.period, readText(o, "period"))
      .take(a.counterpart, readText(o, "counterpart"));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> noteSearchCall(const json& o) {
  NoteSearchArguments a;
  Fields f;
  f.take(a.terms, readTextList(o, "terms"))
      .take(a.limit, withDefault<std::int64_t>(readInteger(o, "limit"), 10))
      .take(a.counterpart, readText(o, "counterpart"));
  if (f.failed) return std::nullopt;
  return a;
}

std::optional<Invocation> noteCall(const json& o) {
  NoteArguments a;
  Fields f;
  f.take(a.noteID, readUUID(o, "note")).take(a.sessionID, readText(o, "session"));
  // Exactly one of the two ids must be given; both or neither fails. An empty text counts as not
  // given, so "note":"" beside a session id is accepted.
  if (f.failed || a.noteID.has_value() == a.sessionID.has_value()) return std::nullopt;
  return a;
}

std::optional<Invocation> attachmentTextCall(const json& o) {
  AttachmentTextArguments a;
  Fields f;
  f.take(a.attachmentID, required(readUUID(o, "attachment")))
      .take(a.offset, withDefault<std::int64_t>(readInteger(o, "offset"), 0));
  if (f.failed) return std::nullopt;
  return a;
}

struct ToolReader {
  std::string_view name;
  std::optional<Invocation> (*read)(const json&);
};

// A new tool needs a row here and its argument struct as an alternative of ToolInvocation::Value.
// Names are compared exactly.
constexpr ToolReader kToolReaders[] = {
    {"search", searchCall},           {"getContext", contextCall},       {"getSession", sessionCall},
    {"listSessions", sessionListCall}, {"listActionItems", actionItemCall}, {"listEvents", eventCall},
    {"count", countCall},             {"searchNotes", noteSearchCall},   {"getNote", noteCall},
    {"getAttachmentText", attachmentTextCall},
};

}  // namespace

std::expected<ToolInvocation, ToolError> ToolInvocation::parse(std::string_view name, std::string_view arguments) {
  // The length is checked before the JSON is parsed, so an overlong text is never parsed. The
  // limit counts graphemes, so Japanese text is not charged by its bytes.
  if (platform::graphemeCountExceeds(arguments, kToolArgumentsCharacterLimit)) {
    return std::unexpected(toolError(ToolError::Kind::arguments));
  }
  auto object = platform::parseJson(arguments);
  if (!object || !object->is_object()) return std::unexpected(toolError(ToolError::Kind::arguments));
  for (const ToolReader& tool : kToolReaders) {
    if (tool.name != name) continue;
    auto value = tool.read(*object);
    // The reader gives no reason, so a wrong type, an unknown choice and a missing value all end
    // in this one error.
    if (!value) return std::unexpected(toolError(ToolError::Kind::arguments));
    return ToolInvocation{std::move(*value)};
  }
  return std::unexpected(toolError(ToolError::Kind::unknownTool));
}

}  // namespace nuvaro::retrieval
