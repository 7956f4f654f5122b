// URL values as the wire carries them: the absolute text, checked for the
// characters a URL may hold, and the file-system path of a file URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nuvaro::worker {

class URL {
 public:
  // The empty URL: a placeholder until a parsed one is assigned; it writes as
  // "" and does not read back.
  URL() = default;

  // The URL of `text`; none for the empty text, for characters outside those
  // a URL may hold (RFC 3986: unreserved, reserved and "%" escapes; no
  // spaces, controls or raw non-ASCII) and for a "%" not followed by two hex
  // digits.
  static std::optional<URL> parse(std::string_view text);

  // The file URL of the absolute path `path` ("file:///a%20b/"), with a
  // trailing "/" when `isDirectory`. None when `path` is not absolute.
  static std::optional<URL> fileURL(std::string_view path, bool isDirectory);

  // The text the URL was made from.
  const std::string& absoluteString() const { return text_; }

  // The path of a "file:" URL ("file:///models/a%20b/" gives "/models/a b/");
  // none for another scheme, a host other than "" or "localhost", an escape
  // that decodes to NUL, or a path that is not absolute.
  std::optional<std::string> filePath() const;

  bool operator==(const URL&) const = default;

 private:
  explicit URL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace nuvaro::worker
