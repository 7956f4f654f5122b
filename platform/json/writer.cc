// The Foundation-compatible JSON writer.
#include "platform/json/writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <vector>

#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Whether `byte` is written as an escape rather than as itself.
constexpr bool needsEscape(unsigned char byte, bool escapeSlashes) {
  return byte < 0x20 || byte == '"' || byte == '\\' || (escapeSlashes && byte == '/');
}

// needsEscape of every byte, looked up in one step.
struct EscapeTable {
  std::array<bool, 256> escapes{};
  constexpr explicit EscapeTable(bool escapeSlashes) {
    for (std::size_t byte = 0; byte < escapes.size(); ++byte) {
      escapes[byte] = needsEscape(static_cast<unsigned char>(byte), escapeSlashes);
    }
  }
};
constexpr EscapeTable kEscapesKeepingSlashes(false);
constexpr EscapeTable kEscapesWithSlashes(true);

// Escapes `text` (already known to be valid UTF-8) between quotes. Runs of
// bytes written as they stand are appended whole: a reply's text holds long
// runs, and its structured copy escapes them a second time.
void appendEscapedString(std::string& out, std::string_view text, bool escapeSlashes) {
  // Growing by at least half again: an exact reserve before each string
  // would copy the whole text written so far every time.
  const std::size_t needed = out.size() + text.size() + 2;
  if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
  out.push_back('"');
  const std::array<bool, 256>& escapes = (escapeSlashes ? kEscapesWithSlashes : kEscapesKeepingSlashes).escapes;
  std::size_t runStart = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!escapes[byte]) continue;
    out.append(text.data() + runStart, index - runStart);
    runStart = index + 1;
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0xF]);
    }
  }
  out.append(text.data() + runStart, text.size() - runStart);
  out.push_back('"');
}

template <class Integer>
void appendInteger(std::string& out, Integer value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Integral doubles below 2^63 in magnitude print as integers: every such value
// converts to int64 exactly, and Foundation writes them without a fraction.
// Larger ones fall to the shortest form ("1e+19"), which round-trips.
void appendDouble(std::string& out, double value) {
  constexpr double kIntegerBound = 9223372036854775808.0;  // 2^63
  if (value == 0.0) {
    out += std::signbit(value) ? "-0" : "0";
    return;
  }
  if (std::trunc(value) == value && std::fabs(value) < kIntegerBound) {
    appendInteger(out, static_cast<std::int64_t>(value));
    return;
  }
  // Shortest round-trip digits, laid out as Swift prints doubles: plain
  // decimals from 1e-4 up, exponent form ("1e-05", "1e+19") outside that.
  const double magnitude = std::fabs(value);
  const auto format = (magnitude >= 1e-4 && magnitude < kIntegerBound) ? std::chars_format::fixed
                                                                        : std::chars_format::scientific;
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  out.append(buffer, result.ptr);
}

// A key as it is written: formed by the options' key form, then mended
// when the formed key is damaged. Both are places in a text the object
// keeps (`keys`), so that members sort by swapping places only.
struct FormedKey {
  std::size_t formedStart = 0;
  std::size_t formedEnd = 0;
  std::size_t writtenStart = 0;  // the formed text itself unless it was mended
  std::size_t writtenEnd = 0;

  bool mended() const { return writtenStart != formedStart; }
  std::string_view formed(const std::string& keys) const {
    return std::string_view(keys).substr(formedStart, formedEnd - formedStart);
  }
  std::string_view written(const std::string& keys) const {
    return std::string_view(keys).substr(writtenStart, writtenEnd - writtenStart);
  }
};

FormedKey formedKey(std::string_view key, std::string (*keyForm)(std::string_view), std::string& keys) {
  FormedKey formed;
  formed.formedStart = keys.size();
  if (keyForm != nullptr) {
    keys += keyForm(key);
  } else {
    keys += key;
  }
  formed.formedEnd = keys.size();
  formed.writtenStart = formed.formedStart;
  formed.writtenEnd = formed.formedEnd;
  if (!isValidUtf8(formed.formed(keys))) {
    const std::string mended = replacingInvalidUtf8(formed.formed(keys));
    formed.writtenStart = keys.size();
    keys += mended;
    formed.writtenEnd = keys.size();
  }
  return formed;
}

// Sorts members (each with a FormedKey `key` into `keys`) by the written
// key, then the formed one; equal ones keep their order. An insertion sort:
// stable, and without the buffer std::stable_sort takes, for the dozen
// members a record has.
template <class Member>
void sortByWrittenKey(std::span<Member> members, const std::string& keys) {
  const auto before = [&](const Member& a, const Member& b) {
    const std::string_view aWritten = a.key.written(keys);
    const std::string_view bWritten = b.key.written(keys);
    if (aWritten != bWritten) return aWritten < bWritten;
    return a.key.formed(keys) < b.key.formed(keys);
  };
  for (std::size_t index = 1; index < members.size(); ++index) {
    for (std::size_t at = index; at > 0 && before(members[at], members[at - 1]); --at) {
      std::swap(members[at], members[at - 1]);
    }
  }
}

// Of sorted members with one written key only the last is written.
template <class Member>
bool givesWayToTheNext(std::span<const Member> members, std::size_t index, const std::string& keys) {
  return index + 1 < members.size() && members[index + 1].key.written(keys) == members[index].key.written(keys);
}

// Writes values into `out`, which it only appends to.
template <class Json>
class Writer {
 public:
  Writer(JsonWriteOptions options, std::string& out) : options_(options), out_(out) {}

  // `value` written, or the first failure; a failure leaves `out` partly written.
  std::expected<void, JsonWriteError> run(const Json& value) {
    write(value, 0);
    if (error_) return std::unexpected(*error_);
    return {};
  }
  std::expected<void, JsonWriteError> runString(std::string_view text) {
    writeString(text);
    if (error_) return std::unexpected(*error_);
    return {};
  }

 private:
  void write(const Json& value, std::size_t depth) {
    if (error_) return;
    switch (value.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out_ += "null";
        break;
      case nlohmann::json::value_t::boolean:
        out_ += value.template get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        appendInteger(out_, value.template get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        appendInteger(out_, value.template get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::number_float: {
        const double number = value.template get<double>();
        if (!std::isfinite(number)) {
          if (options_.mendsDamage) {
            out_ += "null";
            break;
          }
          error_ = JsonWriteError::nonFiniteNumber;
          return;
        }
        appendDouble(out_, number);
        break;
      }
      case nlohmann::json::value_t::string:
        writeString(value.template get_ref<const typename Json::string_t&>());
        break;
      case nlohmann::json::value_t::binary: {
        Json bytes = Json::array();
        for (std::uint8_t byte : value.get_binary()) bytes.push_back(byte);
        write(bytes, depth);
        break;
      }
      case nlohmann::json::value_t::array:
        writeArray(value, depth);
        break;
      case nlohmann::json::value_t::object:
        writeObject(value, depth);
        break;
    }
  }

  void writeString(std::string_view text) {
    if (!isValidUtf8(text)) {
      if (options_.mendsDamage) {
        appendEscapedString(out_, replacingInvalidUtf8(text), options_.escapeSlashes);
        return;
      }
      error_ = JsonWriteError::invalidUtf8;
      return;
    }
    appendEscapedString(out_, text, options_.escapeSlashes);
  }

  void writeArray(const Json& array, std::size_t depth) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const auto& element : array) {
      startItem(first, depth + 1);
      write(element, depth + 1);
      if (error_) return;
    }
    endContainer(depth);
    out_.push_back(']');
  }

  void writeObject(const Json& object, std::size_t depth) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    if (options_.sortedKeys && (options_.keyForm != nullptr || (options_.mendsDamage && hasDamagedKey(object)))) {
      writeRekeyedObject(object, depth);
      return;
    }
    // Pointers into the object's own storage, in the order to write them.
    std::vector<std::pair<const std::string*, const Json*>> members;
    members.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
    // std::string compares through char_traits<char>, i.e. as unsigned bytes:
    // UTF-8 byte order. nlohmann::json's map is already in this order.
    if (options_.sortedKeys) {
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out_.push_back('{');
    bool first = true;
    for (const auto& [key, member] : members) {
      startItem(first, depth + 1);
      writeString(*key);
      if (error_) return;
      out_ += options_.prettyPrinted ? " : " : ":";
      write(*member, depth + 1);
      if (error_) return;
    }
    endContainer(depth);
    out_.push_back('}');
  }

  static bool hasDamagedKey(const Json& object) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (!isValidUtf8(it.key())) return true;
    }
    return false;
  }

  // An object whose keys may change as they are written (formed, mended):
  // sorted by the written key, then the formed one, and of several members
  // with one written key only the last is written.
  void writeRekeyedObject(const Json& object, std::size_t depth) {
    struct Member {
      FormedKey key;
      const Json* value = nullptr;
    };
    // On the stack for objects of a record's size.
    std::array<Member, kStackMembers> stackMembers;
    std::vector<Member> heapMembers(object.size() > kStackMembers ? object.size() : 0);
    const std::span<Member> members = object.size() > kStackMembers
                                          ? std::span<Member>(heapMembers)
                                          : std::span<Member>(stackMembers).first(object.size());
    std::string keys;
    std::size_t filled = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++filled) {
      members[filled] = Member{formedKey(it.key(), options_.keyForm, keys), &it.value()};
    }
    sortByWrittenKey(members, keys);
    out_.push_back('{');
    bool first = true;
    for (std::size_t index = 0; index < members.size(); ++index) {
      if (givesWayToTheNext(std::span<const Member>(members), index, keys)) continue;
      startItem(first, depth + 1);
      writeString(members[index].key.written(keys));
      if (error_) return;
      out_ += options_.prettyPrinted ? " : " : ":";
      write(*members[index].value, depth + 1);
      if (error_) return;
    }
    endContainer(depth);
    out_.push_back('}');
  }

  void startItem(bool& first, std::size_t depth) {
    if (!first) out_.push_back(',');
    first = false;
    if (options_.prettyPrinted) newline(depth);
  }

  void endContainer(std::size_t depth) {
    if (options_.prettyPrinted) newline(depth);
  }

  void newline(std::size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  static constexpr std::size_t kStackMembers = 24;

  JsonWriteOptions options_;
  std::string& out_;
  std::optional<JsonWriteError> error_;
};

// Room for a small record's text, so that it is not grown step by step.
constexpr std::size_t kFirstReserve = 256;

template <class Json>
std::expected<std::string, JsonWriteError> written(const Json& value, JsonWriteOptions options) {
  std::string out;
  out.reserve(kFirstReserve);
  if (auto done = Writer<Json>(options, out).run(value); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace

std::expected<std::string, JsonWriteError> writeJson(const nlohmann::json& value, JsonWriteOptions options) {
  return written(value, options);
}

std::expected<std::string, JsonWriteError> writeJson(const nlohmann::ordered_json& value, JsonWriteOptions options) {
  return written(value, options);
}

struct JsonObjectWriter::Member {
  FormedKey key;
  std::size_t start = 0;  // the value's text in text_
  std::size_t end = 0;
};

JsonObjectWriter::JsonObjectWriter(JsonWriteOptions options) : options_(options) {
  options_.prettyPrinted = false;
  members_.reserve(kMemberRoom);
  text_.reserve(2 * kFirstReserve);
}

JsonObjectWriter::~JsonObjectWriter() = default;
JsonObjectWriter::JsonObjectWriter(JsonObjectWriter&&) noexcept = default;
JsonObjectWriter& JsonObjectWriter::operator=(JsonObjectWriter&&) noexcept = default;

template <class Write>
JsonObjectWriter& JsonObjectWriter::member(std::string_view key, Write&& write) {
  if (error_) return *this;
  // As in a tree: a key form applies to sorted keys only, and a damaged key
  // is mended where keys are formed or damage is mended, refused elsewhere.
  const bool formsKeys = options_.sortedKeys && options_.keyForm != nullptr;
  const FormedKey formed = formedKey(key, formsKeys ? options_.keyForm : nullptr, text_);
  if (formed.mended() && !formsKeys && !options_.mendsDamage) {
    error_ = JsonWriteError::invalidUtf8;
    return *this;
  }
  const std::size_t start = text_.size();
  if (auto done = write(); !done) {
    error_ = done.error();
    return *this;
  }
  members_.push_back(Member{formed, start, text_.size()});
  return *this;
}

JsonObjectWriter& JsonObjectWriter::string(std::string_view key, std::string_view value) {
  return member(key, [&] { return Writer<nlohmann::ordered_json>(options_, text_).runString(value); });
}

JsonObjectWriter& JsonObjectWriter::integer(std::string_view key, std::int64_t value) {
  return member(key, [&]() -> std::expected<void, JsonWriteError> {
    appendInteger(text_, value);
    return {};
  });
}

JsonObjectWriter& JsonObjectWriter::boolean(std::string_view key, bool value) {
  return member(key, [&]() -> std::expected<void, JsonWriteError> {
    text_ += value ? "true" : "false";
    return {};
  });
}

JsonObjectWriter& JsonObjectWriter::strings(std::string_view key, std::span<const std::string> values) {
  return member(key, [&]() -> std::expected<void, JsonWriteError> {
    text_.push_back('[');
    for (std::size_t index = 0; index < values.size(); ++index) {
      if (index > 0) text_.push_back(',');
      if (auto done = Writer<nlohmann::ordered_json>(options_, text_).runString(values[index]); !done) return done;
    }
    text_.push_back(']');
    return {};
  });
}

JsonObjectWriter& JsonObjectWriter::value(std::string_view key, const nlohmann::ordered_json& value) {
  return member(key, [&] { return Writer<nlohmann::ordered_json>(options_, text_).run(value); });
}

JsonObjectWriter& JsonObjectWriter::written(std::string_view key, std::string_view text) {
  return member(key, [&]() -> std::expected<void, JsonWriteError> {
    text_ += text;
    return {};
  });
}

JsonObjectWriter& JsonObjectWriter::fail(JsonWriteError error) {
  if (!error_) error_ = error;
  return *this;
}

std::expected<std::string, JsonWriteError> JsonObjectWriter::finish() {
  if (error_) return std::unexpected(*error_);
  const std::span<Member> members(members_);
  if (options_.sortedKeys) sortByWrittenKey(members, text_);
  std::string out;
  out.reserve(text_.size() + 4 * members.size() + 2);
  out.push_back('{');
  bool first = true;
  for (std::size_t index = 0; index < members.size(); ++index) {
    if (options_.sortedKeys && givesWayToTheNext(std::span<const Member>(members), index, text_)) continue;
    if (!first) out.push_back(',');
    first = false;
    // Written keys are valid UTF-8: formed and mended, or checked.
    appendEscapedString(out, members[index].key.written(text_), options_.escapeSlashes);
    out.push_back(':');
    out.append(text_, members[index].start, members[index].end - members[index].start);
  }
  out.push_back('}');
  return out;
}

std::expected<std::string, JsonWriteError> writeJsonString(std::string_view text, bool escapeSlashes) {
  if (!isValidUtf8(text)) return std::unexpected(JsonWriteError::invalidUtf8);
  std::string out;
  out.reserve(text.size() + 2);
  appendEscapedString(out, text, escapeSlashes);
  return out;
}

}  // namespace nuvaro::platform
