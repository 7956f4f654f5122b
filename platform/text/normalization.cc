// Normalisation through ICU's Normalizer2 singletons, reading and writing
// UTF-8 directly.
#include "platform/text/normalization.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include "platform/text/icu_chunks.h"
#include "platform/text/utf8.h"

namespace nuvaro::platform {
namespace {

using Getter = const icu::Normalizer2* (*)(UErrorCode&);

// ICU owns the instances for the whole process; null only when its data
// cannot be loaded.
const icu::Normalizer2* instance(Getter getter) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = getter(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

const icu::Normalizer2* nfcNormalizer() {
  // The static makes the lookup run once, even with concurrent first calls; a null from a failed
  // lookup is kept too.
  static const icu::Normalizer2* const normalizer = instance(&icu::Normalizer2::getNFCInstance);
  return normalizer;
}
const icu::Normalizer2* nfdNormalizer() {
  static const icu::Normalizer2* const normalizer = instance(&icu::Normalizer2::getNFDInstance);
  return normalizer;
}
const icu::Normalizer2* nfkcNormalizer() {
  static const icu::Normalizer2* const normalizer = instance(&icu::Normalizer2::getNFKCInstance);
  return normalizer;
}

icu::StringPiece piece(std::string_view text) {
  // The cast would corrupt lengths above the 32-bit maximum, so callers cut text with icuChunkEnd
  // first.
  return {text.data(), static_cast<std::int32_t>(text.size())};
}

// `text` must be valid UTF-8.
std::string normalizeValid(const icu::Normalizer2* normalizer, std::string_view text) {
  // ASCII is stable under every normalisation form.
  if (normalizer == nullptr || isAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // The sink appends to out, so the results of successive chunks join up in order.
  icu::StringByteSink<std::string> sink(&out);
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = detail::icuChunkEnd(text, start);
    UErrorCode status = U_ZERO_ERROR;
    normalizer->normalizeUTF8(0, piece(text.substr(start, end - start)), sink, nullptr, status);
    // A failure in a later chunk discards what out has gathered and returns the whole input
    // unnormalised, not a mixture.
    if (U_FAILURE(status)) return std::string(text);
    start = end;
  }
  return out;
}

std::string normalize(const icu::Normalizer2* normalizer, std::string_view text) {
  if (isValidUtf8(text)) return normalizeValid(normalizer, text);
  // The repaired text lasts until the end of this statement, long enough because normalizeValid
  // returns its own string.
  return normalizeValid(normalizer, replacingInvalidUtf8(text));
}

}  // namespace

std::string nfc(std::string_view text) { return normalize(nfcNormalizer(), text); }
std::string nfd(std::string_view text) { return normalize(nfdNormalizer(), text); }
std::string nfkc(std::string_view text) { return normalize(nfkcNormalizer(), text); }

bool isNfc(std::string_view text) {
  if (!isValidUtf8(text)) return false;
  if (isAscii(text)) return true;
  const icu::Normalizer2* normalizer = nfcNormalizer();
  // This matches normalizeValid, which returns valid text unchanged when there is no normalizer.
  if (normalizer == nullptr) return true;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = detail::icuChunkEnd(text, start);
    UErrorCode status = U_ZERO_ERROR;
    // The order matters: the call sets status, which is then read, so an ICU error counts as not
    // normalised.
    if (!normalizer->isNormalizedUTF8(piece(text.substr(start, end - start)), status) || U_FAILURE(status)) {
      return false;
    }
    start = end;
  }
  return true;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;  // invalid bytes are replaced alike on both sides
  // For example, é as C3 A9 and as 65 CC 81 differ in bytes, but both become C3 A9. Different
  // invalid bytes can also match: a lone FF and a lone FE each become U+FFFD.
  return nfc(a) == nfc(b);
}

}  // namespace nuvaro::platform
