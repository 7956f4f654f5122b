#include "core/memory/tag_blocks.h"

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

bool isNameCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

// A maximal run of name characters is a tag name when it starts with a
// lower-case letter and its first "-" or "_" is neither its first nor its
// last character.
bool isTagName(std::string_view name) {
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return false;
  const std::size_t separator = name.find_first_of("-_");
  return separator != std::string_view::npos && separator >= 1 && separator + 1 < name.size();
}

// White space as the tag pattern counts it: tab, line feed, form feed,
// carriage return and the separators (general category Z).
bool isTagSpace(char32_t scalar) {
  return scalar == '\t' || scalar == '\n' || scalar == '\f' || scalar == '\r' || platform::isSeparator(scalar);
}

// The text as a list of bytes that can be cut out anywhere while the rest
// stays in order, so that the text a removal joins is read as one.
class TagBlockRemover {
 public:
  explicit TagBlockRemover(std::string_view text)
      : text_(text), end_(static_cast<int>(text.size())), next_(text.size()), previous_(text.size()),
        alive_(text.size(), true) {
    for (int i = 0; i < end_; ++i) {
      next_[static_cast<std::size_t>(i)] = i + 1;
      previous_[static_cast<std::size_t>(i)] = i - 1;
    }
    for (int i = 0; i + 1 < end_; ++i) {
      if (text_[static_cast<std::size_t>(i)] == '<' && text_[static_cast<std::size_t>(i) + 1] == '/') indexClosing(i);
    }
  }

  std::string run() {
    int resume = first_;
    while (auto block = leftmostBlock(resume)) resume = remove(block->first, block->second);
    std::string result;
    for (int i = first_; i != end_; i = next(i)) result.push_back(at(i));
    return result;
  }

 private:
  struct Tag {
    std::string name;
    int end;  // the position after its ">"
  };

  char at(int i) const { return text_[static_cast<std::size_t>(i)]; }
  int next(int i) const { return next_[static_cast<std::size_t>(i)]; }
  bool alive(int i) const { return alive_[static_cast<std::size_t>(i)]; }

  // The maximal run of name characters from `i`, and the position after it.
  std::pair<std::string, int> nameFrom(int i) const {
    std::string name;
    while (i != end_ && isNameCharacter(at(i))) {
      name.push_back(at(i));
      i = next(i);
    }
    return {std::move(name), i};
  }

  // "</name>" at `i`.
  std::optional<Tag> closingAt(int i) const {
    if (i == end_ || at(i) != '<') return std::nullopt;
    const int slash = next(i);
    if (slash == end_ || at(slash) != '/') return std::nullopt;
    auto [name, after] = nameFrom(next(slash));
    if (!isTagName(name) || after == end_ || at(after) != '>') return std::nullopt;
    return Tag{std::move(name), next(after)};
  }

  void indexClosing(int i) {
    if (auto closing = closingAt(i)) closings_[closing->name].insert(i);
  }

  // The first ">" at or after `from`. Within one scan the calls come in
  // increasing order and nothing is cut, so a search ends where the last
  // one did when that lies ahead.
  int greaterThanFrom(int from) {
    if (gtCursor_ < from) {
      int i = from;
      while (i != end_ && at(i) != '>') i = next(i);
      gtCursor_ = i;
    }
    return gtCursor_;
  }

  // "<name>" or "<name" + white space + anything + ">" at `i`.
  std::optional<Tag> openingAt(int i) {
    auto [name, after] = nameFrom(next(i));
    if (!isTagName(name) || after == end_) return std::nullopt;
    if (at(after) == '>') return Tag{std::move(name), next(after)};
    // A scalar is never split: cuts fall only before "<" and after ">".
    const auto scalar = platform::decodeScalar(text_, static_cast<std::size_t>(after));
    if (!scalar.valid || !isTagSpace(scalar.scalar)) return std::nullopt;
    const int close = greaterThanFrom(after);
    if (close == end_) return std::nullopt;
    return Tag{std::move(name), next(close)};
  }

  // The first closing tag `name` at or after `from`; stale entries are
  // dropped on the way.
  std::optional<Tag> closingFrom(const std::string& name, int from) {
    if (from == end_) return std::nullopt;
    auto entry = closings_.find(name);
    if (entry == closings_.end()) return std::nullopt;
    std::set<int>& positions = entry->second;
    for (auto it = positions.lower_bound(from); it != positions.end();) {
      if (alive(*it)) {
        if (auto closing = closingAt(*it); closing && closing->name == name) return closing;
      }
      it = positions.erase(it);
    }
    return std::nullopt;
  }

  // The leftmost block from `from` on: its start and the position after it.
  std::optional<std::pair<int, int>> leftmostBlock(int from) {
    gtCursor_ = -1;
    for (int i = from; i != end_; i = next(i)) {
      if (at(i) != '<') continue;
      auto opening = openingAt(i);
      if (!opening) continue;
      if (auto closing = closingFrom(opening->name, opening->end)) return std::pair{i, closing->end};
      auto [entry, inserted] = firstOpening_.try_emplace(opening->name, i);
      if (!inserted && (i < entry->second || !alive(entry->second))) entry->second = i;
    }
    return std::nullopt;
  }

  // Cuts [start, stop) out and returns where the next search must begin:
  // after the last ">" before the joint, or earlier when the joint made a
  // closing tag whose name an earlier, so far unmatched, opening tag has.
  int remove(int start, int stop) {
    const int before = previous_[static_cast<std::size_t>(start)];
    for (int i = start; i != stop; i = next(i)) alive_[static_cast<std::size_t>(i)] = false;
    if (before < 0) {
      first_ = stop;
    } else {
      next_[static_cast<std::size_t>(before)] = stop;
    }
    if (stop != end_) previous_[static_cast<std::size_t>(stop)] = before;

    int lastGreater = before;
    while (lastGreater >= 0 && at(lastGreater) != '>') lastGreater = previous_[static_cast<std::size_t>(lastGreater)];
    const int joinStart = lastGreater < 0 ? first_ : next(lastGreater);
    int resume = joinStart;
    for (int i = joinStart; i != stop && i != end_; i = next(i)) {
      if (at(i) != '<') continue;
      auto closing = closingAt(i);
      if (!closing) continue;
      closings_[closing->name].insert(i);
      auto opening = firstOpening_.find(closing->name);
      if (opening == firstOpening_.end()) continue;
      // An opening that a later cut took away leaves the first one unknown.
      resume = alive(opening->second) ? std::min(resume, opening->second) : first_;
    }
    return resume;
  }

  std::string_view text_;
  int end_;
  int first_ = 0;
  std::vector<int> next_;
  std::vector<int> previous_;
  std::vector<bool> alive_;
  std::unordered_map<std::string, std::set<int>> closings_;
  // The first opening tag of each name that found no closing tag.
  std::unordered_map<std::string, int> firstOpening_;
  int gtCursor_ = -1;
};

}  // namespace

std::string removingTagBlocks(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  return TagBlockRemover(text).run();
}

bool holdsTag(std::string_view text) {
  // The first ">" after each position, found from the right once.
  std::vector<std::size_t> nextGreater(text.size() + 1, std::string_view::npos);
  for (std::size_t i = text.size(); i-- > 0;) nextGreater[i] = text[i] == '>' ? i : nextGreater[i + 1];
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '<') continue;
    std::size_t at = i + 1;
    if (at < text.size() && text[at] == '/') ++at;
    std::size_t after = at;
    while (after < text.size() && isNameCharacter(text[after])) ++after;
    if (!isTagName(text.substr(at, after - at)) || after >= text.size()) continue;
    if (text[after] == '>') return true;
    const auto scalar = platform::decodeScalar(text, after);
    if (scalar.valid && isTagSpace(scalar.scalar) && nextGreater[after] != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace nuvaro::core
