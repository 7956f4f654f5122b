#include "mcp/server/page_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "mcp/server/reply_encoding.h"
#include "platform/text/graphemes.h"
#include "platform/text/utf8.h"

namespace nuvaro::mcp {
namespace {

std::size_t escapesIn(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '"' || c == '\\'; }));
}

std::size_t clustersIn(std::string_view text) {
  return platform::isAscii(text) ? text.size() : platform::graphemeCount(text);
}

bool clustersExceed(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return false;
  return platform::isAscii(text) || platform::graphemeCountExceeds(text, limit);
}

// Whether a cluster boundary always falls between `before` and `after`: two
// ASCII bytes other than "\r\n" are two clusters whatever surrounds them.
bool breaksBetween(std::string_view before, std::string_view after) {
  const auto last = static_cast<unsigned char>(before.back());
  const auto first = static_cast<unsigned char>(after.front());
  return last < 0x80 && first < 0x80 && !(last == '\r' && first == '\n');
}

// Copies `text` to `at` with a '\' before each '"' and '\', and returns the
// end; `at` has room for twice the text. A record's quotes come a few bytes
// apart, so eight bytes are looked at in one step and copied whole, and
// each quote found is copied by itself.
char* copyEscapingQuotes(std::string_view text, char* at) {
  const char* from = text.data();
  const char* const end = from + text.size();
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    while (end - from >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, from, 8);
      const std::uint64_t quotes = word ^ (kOnes * '"');
      const std::uint64_t backslashes = word ^ (kOnes * '\\');
      // The lowest set bit marks the first byte equal to either; bits above
      // it may be wrong, and are not looked at.
      const std::uint64_t found = (((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes)) & kHighBits;
      // At least 16 bytes of room are left: each byte still to come takes two at most.
      std::memcpy(at, from, 8);
      if (found == 0) {
        from += 8;
        at += 8;
        continue;
      }
      const auto before = static_cast<std::size_t>(std::countr_zero(found) / 8);
      from += before;
      at += before;
      *at++ = '\\';
      *at++ = *from++;
    }
  }
  for (; from < end; ++from) {
    if (*from == '"' || *from == '\\') *at++ = '\\';
    *at++ = *from;
  }
  return at;
}

}  // namespace

MeasuredText::MeasuredText(std::string text) : text_(std::move(text)), escapes_(escapesIn(text_)) {}

std::size_t MeasuredText::characters() const {
  if (!characters_) characters_ = clustersIn(text_);
  return *characters_;
}

bool MeasuredText::charactersExceed(std::size_t limit) const {
  if (!characters_ && clustersExceed(text_, limit)) return true;
  return characters() > limit;
}

JsonText JsonText::of(const nlohmann::json& value) {
  JsonText text;
  text.append(encodeReply(value));
  return text;
}

JsonText& JsonText::append(std::string_view text) {
  if (text.empty()) return *this;
  if (pieces_.empty() || pieces_.back().shared) pieces_.emplace_back();
  pieces_.back().own += text;
  bytes_ += text.size();
  escapes_ += escapesIn(text);
  return *this;
}

JsonText& JsonText::append(std::shared_ptr<const MeasuredText> piece) {
  if (piece->text().empty()) return *this;
  bytes_ += piece->bytes();
  escapes_ += piece->escapes();
  pieces_.push_back(Piece{{}, std::move(piece)});
  return *this;
}

JsonText& JsonText::append(const JsonText& other) {
  for (const Piece& piece : other.pieces_) {
    if (piece.shared) {
      append(piece.shared);
    } else {
      append(piece.own);
    }
  }
  return *this;
}

bool JsonText::charactersExceed(std::size_t limit) const {
  std::size_t total = 0;
  std::size_t index = 0;
  while (index < pieces_.size()) {
    // The pieces from `index` up to the next junction that always breaks.
    std::size_t end = index + 1;
    while (end < pieces_.size() && !breaksBetween(pieces_[end - 1].view(), pieces_[end].view())) ++end;
    const std::size_t room = limit - total;
    if (end == index + 1 && pieces_[index].shared) {
      const MeasuredText& piece = *pieces_[index].shared;
      if (piece.charactersExceed(room)) return true;
      total += piece.characters();
    } else {
      // A piece written here, or pieces that have to be counted joined.
      std::string joined;
      std::string_view text = pieces_[index].view();
      if (end > index + 1) {
        for (std::size_t part = index; part < end; ++part) joined += pieces_[part].view();
        text = joined;
      }
      if (clustersExceed(text, room)) return true;
      total += clustersIn(text);
    }
    index = end;
  }
  return false;
}

std::string JsonText::text() const {
  std::string joined;
  joined.reserve(bytes_);
  appendTo(joined);
  return joined;
}

void JsonText::appendTo(std::string& out) const {
  for (const Piece& piece : pieces_) out += piece.view();
}

void JsonText::appendEscapedTo(std::string& out) const {
  // Room for a backslash before every byte.
  const std::size_t written = out.size();
  out.resize_and_overwrite(written + 2 * bytes_, [&](char* start, std::size_t) {
    char* at = start + written;
    for (const Piece& piece : pieces_) at = copyEscapingQuotes(piece.view(), at);
    return static_cast<std::size_t>(at - start);
  });
}

JsonObjectText& JsonObjectText::set(std::string key, JsonText value) {
  members_.insert_or_assign(std::move(key), std::move(value));
  return *this;
}

JsonText JsonObjectText::written() const {
  JsonText text;
  text.append("{");
  bool first = true;
  for (const auto& [key, value] : members_) {
    if (!first) text.append(",");
    first = false;
    text.append(encodeReply(nlohmann::json(key)));
    text.append(":");
    text.append(value);
  }
  text.append("}");
  return text;
}

JsonText jsonArray(const std::vector<std::shared_ptr<const MeasuredText>>& pieces) {
  JsonText text;
  text.append("[");
  for (std::size_t index = 0; index < pieces.size(); ++index) {
    if (index > 0) text.append(",");
    text.append(pieces[index]);
  }
  text.append("]");
  return text;
}

}  // namespace nuvaro::mcp
