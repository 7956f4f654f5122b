// The secret screen of source lines and the masking of model inputs.
#include "core/memory/brain_source_line.h"

#include "core/common/white_space.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

bool isAsciiAlphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// All token characters are ASCII, so a byte test is a scalar test: no byte of
// a multi-byte scalar is below 0x80.
bool isTokenCharacter(char c) { return c != '\0' && BrainSourceLine::tokenCharacters.find(c) != std::string_view::npos; }

// An occurrence counts at the start of the text or after any character that
// is not an ASCII letter or digit (a non-ASCII scalar ends in a byte >= 0x80).
bool occurrenceCounts(std::string_view text, std::size_t at) { return at == 0 || !isAsciiAlphanumeric(text[at - 1]); }

// The position of the next counting occurrence of `prefix` from `from`.
std::size_t findCountingPrefix(std::string_view prefix, std::string_view text, std::size_t from) {
  if (prefix.empty()) return std::string_view::npos;
  for (std::size_t at = text.find(prefix, from); at != std::string_view::npos; at = text.find(prefix, at + prefix.size())) {
    if (occurrenceCounts(text, at)) return at;
  }
  return std::string_view::npos;
}

struct RunFlags {
  std::size_t length = 0;
  bool upper = false;
  bool lower = false;
  bool digit = false;

  void add(char c) {
    ++length;
    upper = upper || (c >= 'A' && c <= 'Z');
    lower = lower || (c >= 'a' && c <= 'z');
    digit = digit || (c >= '0' && c <= '9');
  }
  bool isTokenLike() const { return length >= BrainSourceLine::tokenRunLength && upper && lower && digit; }
};

}  // namespace

bool BrainSourceLine::containsPrefix(std::string_view prefix, std::string_view text) {
  return findCountingPrefix(prefix, text, 0) != std::string_view::npos;
}

bool BrainSourceLine::containsTokenRun(std::string_view text) {
  RunFlags run;
  for (char c : text) {
    if (isTokenCharacter(c)) {
      run.add(c);
      continue;
    }
    if (run.isTokenLike()) return true;
    run = {};
  }
  return run.isTokenLike();
}

std::expected<void, BrainSourceError> BrainSourceLine::checkSecret(std::string_view text) {
  if (secretError(text)) return std::unexpected(BrainSourceError::secret);
  return {};
}

std::optional<BrainSourceError> BrainSourceLine::secretError(std::string_view text) {
  for (std::string_view prefix : secretPrefixes) {
    if (containsPrefix(prefix, text)) return BrainSourceError::secret;
  }
  if (containsTokenRun(text)) return BrainSourceError::secret;
  return std::nullopt;
}

std::string BrainSourceLine::maskPrefix(std::string_view prefix, std::string_view text) {
  std::string result(text);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = findCountingPrefix(prefix, result, from);
    if (at == std::string::npos) return result;
    // The span runs to the first white space after the prefix (which stays),
    // or to the end of the text.
    std::size_t end = at + prefix.size();
    while (end < result.size()) {
      const platform::DecodedScalar scalar = platform::decodeScalar(result, end);
      if (isWhiteSpaceOrLineBreak(scalar.scalar)) break;
      end += scalar.length;
    }
    result.replace(at, end - at, maskText);
    from = at + maskText.size();
  }
}

std::string BrainSourceLine::maskTokenRuns(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t runStart = 0;
  RunFlags run;
  auto flush = [&](std::size_t end) {
    if (run.isTokenLike()) {
      result += maskText;
    } else {
      result.append(text.substr(runStart, end - runStart));
    }
    run = {};
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (isTokenCharacter(c)) {
      if (run.length == 0) runStart = at;
      run.add(c);
      continue;
    }
    if (run.length > 0) flush(at);
    result += c;
  }
  if (run.length > 0) flush(text.size());
  return result;
}

std::string BrainSourceLine::maskSecrets(std::string_view text) {
  std::string result(text);
  for (std::string_view prefix : secretPrefixes) result = maskPrefix(prefix, result);
  return maskTokenRuns(result);
}

}  // namespace nuvaro::core
