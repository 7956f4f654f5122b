// The supersede wire types: new and earlier events for the language model,
// and the pairs of a new event and the earlier event it changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "worker/protocol/enrichment.h"
#include "worker/protocol/wire_coding.h"

namespace nuvaro::worker {

struct SupersedeRequest {
  struct Item {
    std::string day;  // shown to the model as it is, never parsed
    std::string text;
    std::vector<std::string> names;
    bool operator==(const Item& other) const;
  };

  std::vector<Item> events;      // item numbers 1 to E
  std::vector<Item> candidates;  // item numbers E + 1 to E + C
  std::string language;          // absent or null reads as "ja"
  bool operator==(const SupersedeRequest& other) const;

  // The JSON document.
  WireResult<std::string> encoded() const;
  // The value of a JSON document; fails on anything the wire rules refuse.
  static WireResult<SupersedeRequest> decode(std::string_view bytes);
};

struct GeneratedSupersedes {
  struct Pair {
    std::int64_t newer = 0;  // the item number of the new event
    std::int64_t older = 0;  // the item number of the earlier event it changed
    bool operator==(const Pair& other) const;
  };

  std::vector<Pair> pairs;  // by ascending `newer`
  bool operator==(const GeneratedSupersedes& other) const;

  WireResult<std::string> encoded() const;
  static WireResult<GeneratedSupersedes> decode(std::string_view bytes);
};

template <>
struct WireRecord<SupersedeRequest::Item> {
  using Item = SupersedeRequest::Item;
  static constexpr auto fields =
      std::tuple{requiredField("day", &Item::day), requiredField("text", &Item::text), requiredField("names", &Item::names)};
};
template <>
struct WireRecord<SupersedeRequest> {
  static constexpr auto fields = std::tuple{requiredField("events", &SupersedeRequest::events),
                                            requiredField("candidates", &SupersedeRequest::candidates),
                                            defaultedField("language", &SupersedeRequest::language, &defaultLanguage)};
};
template <>
struct WireRecord<GeneratedSupersedes::Pair> {
  using Pair = GeneratedSupersedes::Pair;
  static constexpr auto fields = std::tuple{requiredField("newer", &Pair::newer), requiredField("older", &Pair::older)};
};
template <>
struct WireRecord<GeneratedSupersedes> {
  static constexpr auto fields = std::tuple{requiredField("pairs", &GeneratedSupersedes::pairs)};
};

}  // namespace nuvaro::worker
