/*
 * Checks, builds and takes apart URL text without ever normalising it. Both factories establish
 * one invariant: each "%" in the stored text is followed by two hex digits. filePath leans on that
 * when it decodes, so a new way to make a non-empty URL must keep it too. fileURL and filePath are
 * inverses for absolute paths without a NUL, apart from the slash added for a directory.
 */
#include "worker/protocol/url.h"

#include <cctype>

namespace nuvaro::worker {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Needs a character that isHex accepts; others give a meaningless number. 'F' is lowered to 'f', 5
// past 'a', and gives 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

// Unreserved and reserved characters of RFC 3986; "%" is checked apart.
bool isURLCharacter(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return kOthers.find(c) != std::string_view::npos;
}

// Characters a path segment keeps as they are in a file URL.
bool keepsInPath(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  // "?", "#" and "%" are left out on purpose: filePath cuts at the first two and decodes the
  // third, so "/a?b" must become "/a%3Fb".
  constexpr std::string_view kKept = "-._~/!$&'()*+,;=:@";
  return kKept.find(c) != std::string_view::npos;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4", 0 + 2 >= 2 refuses before any read past
      // the end.
      if (i + 2 >= text.size()) return std::nullopt;
      if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      i += 2;
      continue;
    }
    if (!isURLCharacter(c)) return std::nullopt;
  }
  return URL(std::string(text));
}

std::optional<URL> URL::fileURL(std::string_view path, bool isDirectory) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const char c : path) {
    if (keepsInPath(c)) {
      text += c;
    } else {
      // Unsigned, so that the shift yields an index of 0 to 15 for bytes above 0x7F: 0xC3 gives
      // "%C3".
      const auto byte = static_cast<unsigned char>(c);
      text += '%';
      text += kDigits[byte >> 4];
      text += kDigits[byte & 0xF];
    }
  }
  if (isDirectory && text.back() != '/') text += '/';
  return URL(std::move(text));
}

std::optional<std::string> URL::filePath() const {
  constexpr std::string_view kScheme = "file:";
  std::string_view rest = text_;
  if (rest.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(rest[i])) != kScheme[i]) return std::nullopt;
  }
  rest.remove_prefix(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  // Cutting comes before decoding, so an escaped "%3F" stays part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      const char decoded = static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
      if (decoded == '\0') return std::nullopt;
      path += decoded;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

}  // namespace nuvaro::worker
