// The parameter files of our classical models: one small JSON object per
// compiled-model folder, read without following links, and its typed fields.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace nuvaro::worker {

inline constexpr std::string_view kParameterFileName = "parameters.json";

enum class ParameterFileError {
  missing,     // no such folder or file
  unreadable,  // not a regular file, over 1 MiB, unreadable, or not a JSON object
};

// The JSON object of `modelFolder/parameters.json`.
std::expected<nlohmann::json, ParameterFileError> readParameterFile(const std::filesystem::path& modelFolder);

// Writes `document` as `modelFolder/parameters.json` (owner-only, through a
// temporary name renamed into place), making the folder when needed; false
// when any step fails.
bool writeParameterFile(const std::filesystem::path& modelFolder, const nlohmann::ordered_json& document);

// The field `key` as a whole number within [low, high]; none otherwise.
std::optional<int> wholeField(const nlohmann::json& document, std::string_view key, int low, int high);

// The field `key` as a finite number; none otherwise.
std::optional<double> numberField(const nlohmann::json& document, std::string_view key);

// The field `key` as exactly `count` finite numbers (all above 0 when
// `positive`), as floats; none otherwise.
std::optional<std::vector<float>> numbersField(const nlohmann::json& document, std::string_view key, std::size_t count,
                                               bool positive = false);

// True when the field "format" is `format` and "version" is 1.
bool hasFormat(const nlohmann::json& document, std::string_view format);

}  // namespace nuvaro::worker
