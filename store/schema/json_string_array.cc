#include "store/schema/json_string_array.h"

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"

namespace nuvaro::store {

std::expected<std::string, platform::JsonWriteError> encodeJSONStringArray(std::span<const std::string> texts) {
  nlohmann::json array = nlohmann::json::array();
  for (const std::string& text : texts) array.push_back(text);
  return platform::writeJson(array);
}

std::vector<std::string> decodeJSONStringArray(std::string_view text) {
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
