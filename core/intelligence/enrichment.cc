/*
 * Converts a grounded sentence to and from JSON, joins a result's summary sentences into one text,
 * and tells whether a transcript is long enough to enrich. Reading returns at the first bad member
 * with its error, so a caller gets a whole value or none. Joining looks at the characters on both
 * sides of a seam, since the space depends on both.
 */
#include "core/intelligence/enrichment.h"

#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

// A character is ASCII when it is one ASCII scalar, or CR LF.
bool isAsciiCharacter(std::string_view character) {
  // The cast matters where char is signed: a byte from 0x80 up would otherwise compare as negative
  // and pass for ASCII.
  return character == "\r\n" || (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80);
}

bool isAsciiWhiteSpace(std::string_view character) {
  return character == "\r\n" || character == " " || character == "\t" || character == "\n" || character == "\v" ||
         character == "\f" || character == "\r";
}

}  // namespace

nlohmann::json toJson(const GroundedText& text) {
  return nlohmann::json{{"text", text.text}, {"segmentIDs", text.segmentIDs}};
}

std::expected<GroundedText, platform::JsonError> groundedTextFromJson(const nlohmann::json& value, std::string_view path) {
  auto text = platform::requiredString(value, "text", path);
  if (!text) return std::unexpected(text.error());
  auto ids = platform::requiredArray(value, "segmentIDs", path);
  if (!ids) return std::unexpected(ids.error());
  GroundedText result{std::move(*text), {}};
  const std::string idsPath = platform::memberPath(path, "segmentIDs");
  for (std::size_t i = 0; i < (*ids)->size(); ++i) {
    auto id = platform::readString((**ids)[i], platform::elementPath(idsPath, i));
    if (!id) return std::unexpected(id.error());
    result.segmentIDs.push_back(std::move(*id));
  }
  return result;
}

std::string EnrichmentResult::summaryText() const {
  std::string joined;
  for (const GroundedText& sentence : summarySentences) {
    // Leading empty sentences leave `joined` empty, so the first text with content starts the
    // result without a space.
    if (joined.empty()) {
      joined = sentence.text;
      continue;
    }
    if (sentence.text.empty()) continue;
    const std::string_view last = platform::graphemeSuffix(joined, 1);
    const std::string_view first = platform::graphemePrefix(sentence.text, 1);
    // "Done." and "Next" become "Done. Next"; "完了。" and "Next" are joined directly because "。" is
    // not ASCII.
    if (isAsciiCharacter(last) && !isAsciiWhiteSpace(last) && isAsciiCharacter(first)) joined.push_back(' ');
    joined += sentence.text;
  }
  return joined;
}

bool isTooShortForEnrichment(std::int64_t segmentCount, std::int64_t characterCount) {
  return segmentCount < minimumEnrichmentSegments || characterCount < minimumEnrichmentCharacters;
}

}  // namespace nuvaro::core
