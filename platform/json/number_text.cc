#include "platform/json/number_text.h"

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/json/number_tokens.h"

namespace nuvaro::platform {
namespace {

// Walks the document, counting its numbers in text order, and keeps the
// place of the number under `key` at the top level; every other value under
// that key clears it.
class MemberNumberFinder {
 public:
  using json = nlohmann::json;

  explicit MemberNumberFinder(std::string_view key) : key_(key) {}

  std::optional<std::size_t> found() const { return topIsObject_ ? found_ : std::nullopt; }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) { return number(); }
  bool number_unsigned(json::number_unsigned_t) { return number(); }
  bool number_float(json::number_float_t, const json::string_t&) { return number(); }
  bool string(json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }
  bool start_object(std::size_t) {
    if (depth_ == 0) topIsObject_ = true;
    return open();
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    if (depth_ == 1) currentKey_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    found_.reset();
    return false;
  }

 private:
  bool atMember() const { return depth_ == 1 && currentKey_ == key_; }
  bool number() {
    if (atMember()) found_ = numbers_;
    ++numbers_;
    return true;
  }
  bool scalar() {
    if (atMember()) found_.reset();
    return true;
  }
  bool open() {
    if (atMember()) found_.reset();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  std::string currentKey_;
  std::size_t depth_ = 0;
  std::size_t numbers_ = 0;
  bool topIsObject_ = false;
  std::optional<std::size_t> found_;
};

}  // namespace

std::optional<std::string> memberNumberText(std::string_view text, std::string_view key) {
  if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
  // The parser refuses a number beyond a double: it reads each as a 0 in
  // its place, and the place gives the number's own text.
  const auto kept = withoutHugeNumbers(text);
  MemberNumberFinder finder(key);
  try {
    if (!nlohmann::json::sax_parse(kept ? std::string_view(kept->text) : text, &finder)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  const auto ordinal = finder.found();
  if (!ordinal) return std::nullopt;
  std::optional<std::string> written;
  std::size_t at = 0;
  forEachNumberToken(text, [&](std::size_t, std::string_view token) {
    if (at++ != *ordinal) return true;
    written = std::string(token);
    return false;
  });
  return written;
}

}  // namespace nuvaro::platform
