// The command line of nuvaro-generate, read into generator options.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bench/generator/data_folder_generator.h"

namespace nuvaro::bench {

inline constexpr std::string_view kGenerateUsage =
    "usage: nuvaro-generate --out <data folder> --segments N [--seed S] [--memory-items N] [--tool-access] [--brain-write]";

// The options of `arguments` (without the program name). Fails with a
// message naming the problem: an unknown or repeated option, a missing value,
// a count or seed that is not a whole decimal number in range, or a missing
// --out or --segments.
std::expected<GeneratorOptions, std::string> parseGenerateArguments(std::span<const std::string_view> arguments);

}  // namespace nuvaro::bench
