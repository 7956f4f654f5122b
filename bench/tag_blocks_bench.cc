// Removing tag blocks from what a user pasted into an agent tool: pasted web
// components, many opening tags without their closing tags and blocks among
// them, against the tag expression itself run the same way (search from
// the start, remove the first match, again) on the same text.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "core/memory/tag_blocks.h"

namespace {

// `count` repetitions of an unclosed component and a closed block: 24
// characters each.
std::string pastedComponents(std::int64_t count) {
  std::string text;
  for (std::int64_t i = 0; i < count; ++i) text += "<my-el a=1>t<x-y>b</x-y>";
  return text;
}

void BM_TagBlocksOurs(benchmark::State& state) {
  const std::string text = pastedComponents(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(nuvaro::core::removingTagBlocks(text));
  state.SetLabel(std::to_string(text.size()) + " characters");
}
BENCHMARK(BM_TagBlocksOurs)->Arg(40)->Arg(125)->Arg(1250)->Unit(benchmark::kMillisecond);

void BM_TagBlocksExpression(benchmark::State& state) {
  static const std::regex block(R"(<([a-z][a-z0-9]*[-_][a-z0-9_-]+)(\s[^>]*)?>[\s\S]*?</\1>)");
  const std::string original = pastedComponents(state.range(0));
  for (auto _ : state) {
    std::string text = original;
    std::smatch match;
    while (std::regex_search(text, match, block)) text.erase(static_cast<std::size_t>(match.position(0)), match.length(0));
    benchmark::DoNotOptimize(text);
  }
  state.SetLabel(std::to_string(original.size()) + " characters");
}
// 30,000 characters (1,250 repetitions) would take the expression far too long to wait for.
BENCHMARK(BM_TagBlocksExpression)->Arg(40)->Arg(125)->Unit(benchmark::kMillisecond);

}  // namespace
