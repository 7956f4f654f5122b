// The text of a tool result's page, kept as pieces (each record's text is
// written once per call and shared by the steps that show it), measured as
// the reply limit measures it, and joined only for the page that is sent.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvaro::mcp {

// A piece of compact JSON text, valid UTF-8, with what the reply limit
// measures of it.
class MeasuredText {
 public:
  explicit MeasuredText(std::string text);

  const std::string& text() const { return text_; }
  std::size_t bytes() const { return text_.size(); }
  // The bytes a JSON string holding this text escapes: its '"' and '\'
  // (being JSON text, it holds no control character).
  std::size_t escapes() const { return escapes_; }
  // Its grapheme clusters, counted on first use.
  std::size_t characters() const;
  // Whether it has more clusters than `limit`, without counting them all
  // when it has many more.
  bool charactersExceed(std::size_t limit) const;

 private:
  std::string text_;
  std::size_t escapes_ = 0;
  mutable std::optional<std::size_t> characters_;
};

// The text of one JSON value as a sequence of pieces.
class JsonText {
 public:
  JsonText() = default;
  // A value written here: `value` as the reply writes it.
  static JsonText of(const nlohmann::json& value);

  // Appends JSON text written here (punctuation, keys, small values).
  JsonText& append(std::string_view text);
  // Appends a piece shared with other pages of the call.
  JsonText& append(std::shared_ptr<const MeasuredText> piece);
  JsonText& append(const JsonText& other);

  std::size_t bytes() const { return bytes_; }
  std::size_t escapes() const { return escapes_; }
  // Whether the whole text has more grapheme clusters than `limit`: the sum
  // of its pieces' counts, since a cluster never spans two ASCII bytes other
  // than "\r\n" and pieces meet between ASCII punctuation (pieces that meet
  // otherwise are counted joined). Stops counting once it knows.
  bool charactersExceed(std::size_t limit) const;

  // The pieces joined.
  std::string text() const;
  // Appends the pieces to `out`, as they stand or escaped as the inside of
  // a JSON string (only '"' and '\', the text being JSON).
  void appendTo(std::string& out) const;
  void appendEscapedTo(std::string& out) const;

 private:
  struct Piece {
    std::string own;                            // written here, when `shared` is null
    std::shared_ptr<const MeasuredText> shared;
    std::string_view view() const { return shared ? std::string_view(shared->text()) : std::string_view(own); }
  };
  std::vector<Piece> pieces_;
  std::size_t bytes_ = 0;
  std::size_t escapes_ = 0;
};

// The text of a JSON object built member by member in any order, written
// with its keys sorted (the keys are ASCII, so byte order is the reply's).
class JsonObjectText {
 public:
  // Sets the member `key` (replacing one of that key).
  JsonObjectText& set(std::string key, JsonText value);
  // The object's text, "{}" without members.
  JsonText written() const;

 private:
  std::map<std::string, JsonText> members_;
};

// `pieces` as a JSON array.
JsonText jsonArray(const std::vector<std::shared_ptr<const MeasuredText>>& pieces);

}  // namespace nuvaro::mcp
