/*
 * Turns the argument list into generator options in one pass from left to right. A flag is applied
 * at once, an option with a value takes the argument after it, and the first problem ends the pass
 * with its message. The names met on the way go into a set, which serves both to refuse repeats
 * and, after the loop, to tell whether the required options were given.
 */
#include "bench/generator/generate_arguments.h"

#include <charconv>
#include <optional>
#include <set>

namespace nuvaro::bench {
namespace {

template <class T>
std::optional<T> wholeNumber(std::string_view text) {
  T value{};
  const auto* end = text.data() + text.size();
  // from_chars takes no leading space or plus sign, reports a number too large for T as an error,
  // and stops at the first character it cannot use. Comparing `stop` with the end refuses "12x",
  // which would otherwise read as 12.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::expected<GeneratorOptions, std::string> parseGenerateArguments(std::span<const std::string_view> arguments) {
  GeneratorOptions options;
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view option = arguments[i];
    if (!seen.insert(option).second) return std::unexpected("repeated option " + std::string(option));
    if (option == "--tool-access") {
      options.externalToolAccess = true;
      continue;
    }
    if (option == "--brain-write") {
      options.externalToolBrainWrite = true;
      continue;
    }
    if (option != "--out" && option != "--segments" && option != "--seed" && option != "--memory-items") {
      return std::unexpected("unknown option " + std::string(option));
    }
    if (i + 1 >= arguments.size()) return std::unexpected(std::string(option) + " needs a value");
    // Stepping `i` here keeps the value from being read as an option on the next round, so it does
    // not enter `seen`.
    const std::string_view value = arguments[++i];
    if (option == "--out") {
      if (value.empty()) return std::unexpected("--out needs a folder");
      options.dataFolder = std::string(value);
    } else if (option == "--segments") {
      const auto count = wholeNumber<std::int64_t>(value);
      if (!count || *count < 1) return std::unexpected("--segments needs a whole number of at least 1");
      options.segmentCount = *count;
    } else if (option == "--memory-items") {
      const auto count = wholeNumber<std::int64_t>(value);
      if (!count || *count < 0) return std::unexpected("--memory-items needs a whole number of at least 0");
      options.memoryItemCount = *count;
    } else {
      const auto seed = wholeNumber<std::uint64_t>(value);
      if (!seed) return std::unexpected("--seed needs a whole number from 0 to 18446744073709551615");
      options.seed = *seed;
    }
  }
  if (!seen.contains("--out")) return std::unexpected("--out is required");
  if (!seen.contains("--segments")) return std::unexpected("--segments is required");
  return options;
}

}  // namespace nuvaro::bench
