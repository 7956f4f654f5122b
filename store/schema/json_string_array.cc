#include "store/schema/json_string_array.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"

namespace nuvaro::store {

std::expected<std::string, platform::JsonWriteError> encodeJSONStringArray(std::span<const std::string> texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : texts) array.push_back(text);
  return platform::writeJson(array);
}

namespace {

// The texts of an array in the compact form the encoder writes, when every
// text is printable ASCII that needs no escape (as segment ids are), read
// without a parser; none for any other text, which the parser then reads.
std::optional<std::vector<std::string>> compactPlainArray(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string> texts;
  if (text.size() == 2) return texts;
  std::size_t at = 1;
  while (true) {
    if (text[at] != '"') return std::nullopt;
    const std::size_t start = ++at;
    for (; at < text.size() && text[at] != '"'; ++at) {
      const auto byte = static_cast<unsigned char>(text[at]);
      if (byte < 0x20 || byte > 0x7e || byte == '\\') return std::nullopt;
    }
    if (at == text.size()) return std::nullopt;
    texts.emplace_back(text.substr(start, at - start));
    ++at;
    if (at == text.size() - 1) return texts;  // at the closing bracket
    if (text[at] != ',') return std::nullopt;
    ++at;
  }
}

}  // namespace

std::vector<std::string> decodeJSONStringArray(std::string_view text) {
  if (auto plain = compactPlainArray(text)) return std::move(*plain);
  auto parsed = platform::parseJson(text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> texts;
  for (const auto& element : *parsed) {
    if (!element.is_string()) return {};
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

}  // namespace nuvaro::store
