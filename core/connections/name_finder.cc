#include "core/connections/name_finder.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

std::string shiftedForm(std::string_view text, bool capitals) {
  std::string result;
  result.reserve(text.size() * 3);
  for (std::size_t at = 0; at < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, at);
    char32_t scalar = decoded.scalar;
    if (capitals && scalar >= U'a' && scalar <= U'z') {
      scalar += 0xFEC0;
    } else if (scalar >= 0x21 && scalar <= 0x7E) {
      scalar += 0xFEE0;
    }
    if (scalar == decoded.scalar) {
      result.append(text, at, decoded.length);  // unchanged bytes stay as they were
    } else {
      platform::appendUtf8(result, scalar);
    }
    at += decoded.length;
  }
  return result;
}

constexpr std::uint8_t folded(std::uint8_t byte) { return byte >= 0x41 && byte <= 0x5A ? byte | 0x20 : byte; }

}  // namespace

std::string fullWidthForm(std::string_view text) { return shiftedForm(text, false); }

std::string fullWidthCapitalForm(std::string_view text) { return shiftedForm(text, true); }

NameFinder NameFinder::build(const std::vector<std::string>& patterns) {
  // The trie, with each state's edges in a small sorted list while building.
  std::vector<std::vector<std::pair<std::uint8_t, std::int32_t>>> edges(1);
  std::vector<std::vector<std::int32_t>> own(1);
  for (std::size_t number = 0; number < patterns.size(); ++number) {
    const std::string& pattern = patterns[number];
    if (pattern.empty()) continue;
    std::int32_t state = 0;
    for (char raw : pattern) {
      const auto byte = static_cast<std::uint8_t>(raw);
      auto& row = edges[static_cast<std::size_t>(state)];
      auto place = std::ranges::lower_bound(row, byte, {}, &std::pair<std::uint8_t, std::int32_t>::first);
      if (place != row.end() && place->first == byte) {
        state = place->second;
        continue;
      }
      const auto created = static_cast<std::int32_t>(edges.size());
      row.insert(place, {byte, created});
      edges.emplace_back();
      own.emplace_back();
      state = created;
    }
    own[static_cast<std::size_t>(state)].push_back(static_cast<std::int32_t>(number));
  }

  NameFinder finder;
  const std::size_t count = edges.size();
  finder.edgeStart_.reserve(count + 1);
  finder.outputStart_.reserve(count + 1);
  for (std::size_t state = 0; state < count; ++state) {
    finder.edgeStart_.push_back(static_cast<std::uint32_t>(finder.edgeBytes_.size()));
    for (const auto& [byte, target] : edges[state]) {
      finder.edgeBytes_.push_back(byte);
      finder.edgeTargets_.push_back(target);
    }
    finder.outputStart_.push_back(static_cast<std::uint32_t>(finder.outputs_.size()));
    finder.outputs_.insert(finder.outputs_.end(), own[state].begin(), own[state].end());
  }
  finder.edgeStart_.push_back(static_cast<std::uint32_t>(finder.edgeBytes_.size()));
  finder.outputStart_.push_back(static_cast<std::uint32_t>(finder.outputs_.size()));
  edges.clear();
  own.clear();

  // Failure links breadth first; the root's row is completed so that a
  // missing edge there stays at the root.
  finder.failure_.assign(count, 0);
  finder.outputLink_.assign(count, -1);
  std::deque<std::int32_t> queue;
  for (int byte = 0; byte < 256; ++byte) {
    const std::int32_t target = finder.child(0, static_cast<std::uint8_t>(byte));
    finder.root_[byte] = target < 0 ? 0 : target;
    if (target > 0) queue.push_back(target);
  }
  auto hasOutputs = [&](std::int32_t state) {
    const auto index = static_cast<std::size_t>(state);
    return finder.outputStart_[index + 1] > finder.outputStart_[index];
  };
  while (!queue.empty()) {
    const std::int32_t state = queue.front();
    queue.pop_front();
    const auto index = static_cast<std::size_t>(state);
    for (std::uint32_t edge = finder.edgeStart_[index]; edge < finder.edgeStart_[index + 1]; ++edge) {
      const std::uint8_t byte = finder.edgeBytes_[edge];
      const std::int32_t target = finder.edgeTargets_[edge];
      std::int32_t fallback = finder.failure_[index];
      std::int32_t next = -1;
      while (true) {
        next = fallback == 0 ? finder.root_[byte] : finder.child(fallback, byte);
        if (next >= 0 || fallback == 0) break;
        fallback = finder.failure_[static_cast<std::size_t>(fallback)];
      }
      const auto targetIndex = static_cast<std::size_t>(target);
      finder.failure_[targetIndex] = next;
      finder.outputLink_[targetIndex] = hasOutputs(next) ? next : finder.outputLink_[static_cast<std::size_t>(next)];
      queue.push_back(target);
    }
  }
  return finder;
}

std::int32_t NameFinder::child(std::int32_t state, std::uint8_t byte) const {
  const auto index = static_cast<std::size_t>(state);
  const auto first = edgeBytes_.begin() + edgeStart_[index];
  const auto last = edgeBytes_.begin() + edgeStart_[index + 1];
  const auto place = std::lower_bound(first, last, byte);
  if (place == last || *place != byte) return -1;
  return edgeTargets_[static_cast<std::size_t>(place - edgeBytes_.begin())];
}

std::set<std::int32_t> NameFinder::find(std::string_view text) const {
  std::vector<std::int32_t> numbers;
  addFound(text, numbers);
  return std::set<std::int32_t>(numbers.begin(), numbers.end());
}

void NameFinder::addFound(std::string_view text, std::vector<std::int32_t>& numbers) const {
  if (failure_.size() <= 1) return;
  std::int32_t state = 0;
  for (char raw : text) {
    const std::uint8_t byte = folded(static_cast<std::uint8_t>(raw));
    while (true) {
      if (state == 0) {
        state = root_[byte];
        break;
      }
      const std::int32_t next = child(state, byte);
      if (next >= 0) {
        state = next;
        break;
      }
      state = failure_[static_cast<std::size_t>(state)];
    }
    // Every pattern that ends here: the state's own, then those of its
    // failure ancestors that have any.
    for (std::int32_t at = state; at > 0; at = outputLink_[static_cast<std::size_t>(at)]) {
      const auto index = static_cast<std::size_t>(at);
      for (std::uint32_t output = outputStart_[index]; output < outputStart_[index + 1]; ++output) {
        numbers.push_back(outputs_[output]);
      }
    }
  }
}

std::size_t NameFinder::byteSize() const {
  return sizeof(root_) + edgeStart_.size() * sizeof(std::uint32_t) + edgeBytes_.size() +
         edgeTargets_.size() * sizeof(std::int32_t) + failure_.size() * sizeof(std::int32_t) +
         outputLink_.size() * sizeof(std::int32_t) + outputStart_.size() * sizeof(std::uint32_t) +
         outputs_.size() * sizeof(std::int32_t);
}

}  // namespace nuvaro::core
