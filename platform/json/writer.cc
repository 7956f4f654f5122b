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

// Escapes `text` (already known to be valid UTF-8) between quotes. Runs of
// bytes written as they stand are appended whole: a reply's text holds long
// runs, and its structured copy escapes them a second time.
void appendEscapedString(std::string& out, std::string_view text, bool escapeSlashes) {
  // Growing by at least half again: an exact reserve before each string
  // would copy the whole text written so far every time.
  const std::size_t needed = out.size() + text.size() + 2;
  if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() + out.capacity() / 2));
  out.push_back('"');
  std::size_t runStart = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!needsEscape(byte, escapeSlashes)) continue;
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

template <class Json>
class Writer {
 public:
  explicit Writer(JsonWriteOptions options) : options_(options) {}

  std::expected<std::string, JsonWriteError> run(const Json& value) {
    out_.reserve(kFirstReserve);
    write(value, 0);
    if (error_) return std::unexpected(*error_);
    return std::move(out_);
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
      std::string formed;
      std::optional<std::string> mended;  // set only when the formed key is damaged
      const Json* value = nullptr;
      std::string_view written() const { return mended ? std::string_view(*mended) : std::string_view(formed); }
    };
    // On the stack for objects of a record's size.
    std::array<Member, kStackMembers> stackMembers;
    std::vector<Member> heapMembers(object.size() > kStackMembers ? object.size() : 0);
    const std::span<Member> members = object.size() > kStackMembers
                                          ? std::span<Member>(heapMembers)
                                          : std::span<Member>(stackMembers).first(object.size());
    std::size_t filled = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++filled) {
      Member& member = members[filled];
      member.formed = options_.keyForm != nullptr ? options_.keyForm(it.key()) : it.key();
      if (!isValidUtf8(member.formed)) member.mended = replacingInvalidUtf8(member.formed);
      member.value = &it.value();
    }
    // Insertion sort: stable, and without the buffer std::stable_sort takes,
    // for the dozen members a record has.
    const auto before = [](const Member& a, const Member& b) {
      if (a.written() != b.written()) return a.written() < b.written();
      return a.formed < b.formed;
    };
    for (std::size_t index = 1; index < members.size(); ++index) {
      for (std::size_t at = index; at > 0 && before(members[at], members[at - 1]); --at) {
        std::swap(members[at], members[at - 1]);
      }
    }
    out_.push_back('{');
    bool first = true;
    for (std::size_t index = 0; index < members.size(); ++index) {
      if (index + 1 < members.size() && members[index + 1].written() == members[index].written()) continue;
      startItem(first, depth + 1);
      writeString(members[index].written());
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
  // Room for a small record's text, so that it is not grown step by step.
  static constexpr std::size_t kFirstReserve = 256;

  JsonWriteOptions options_;
  std::string out_;
  std::optional<JsonWriteError> error_;
};

}  // namespace

std::expected<std::string, JsonWriteError> writeJson(const nlohmann::json& value, JsonWriteOptions options) {
  return Writer<nlohmann::json>(options).run(value);
}

std::expected<std::string, JsonWriteError> writeJson(const nlohmann::ordered_json& value, JsonWriteOptions options) {
  return Writer<nlohmann::ordered_json>(options).run(value);
}

std::expected<std::string, JsonWriteError> writeJsonString(std::string_view text, bool escapeSlashes) {
  if (!isValidUtf8(text)) return std::unexpected(JsonWriteError::invalidUtf8);
  std::string out;
  out.reserve(text.size() + 2);
  appendEscapedString(out, text, escapeSlashes);
  return out;
}

}  // namespace nuvaro::platform
