// Case mapping through ICU's UTF-8 case mapper with the root locale ("" to
// ICU), so the process's default locale never changes the result.
#include "platform/text/case_mapping.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>

#include "platform/text/icu_chunks.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

constexpr const char* kRootLocale = "";

using Mapper = void (*)(const char*, std::uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

// `text` must be valid UTF-8.
std::string mapValid(std::string_view text, Mapper mapper, char (*mapAscii)(char)) {
  if (isAscii(text)) {
    // Root-locale mappings of ASCII letters stay within ASCII, one to one.
    std::string out(text);
    for (char& c : out) c = mapAscii(c);
    return out;
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = detail::icuChunkEnd(text, start);
    UErrorCode status = U_ZERO_ERROR;
    const std::string_view chunk = text.substr(start, end - start);
    mapper(kRootLocale, 0, icu::StringPiece(chunk.data(), static_cast<std::int32_t>(chunk.size())), sink, nullptr,
           status);
    if (U_FAILURE(status)) return std::string(text);
    start = end;
  }
  return out;
}

std::string map(std::string_view text, Mapper mapper, char (*mapAscii)(char)) {
  if (isValidUtf8(text)) return mapValid(text, mapper, mapAscii);
  return mapValid(replacingInvalidUtf8(text), mapper, mapAscii);
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string lowercased(std::string_view text) { return map(text, &icu::CaseMap::utf8ToLower, &asciiLower); }

std::string uppercased(std::string_view text) { return map(text, &icu::CaseMap::utf8ToUpper, &asciiUpper); }

}  // namespace nuvaro::platform
