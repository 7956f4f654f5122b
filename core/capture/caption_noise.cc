#include "core/capture/caption_noise.h"

#include "core/common/white_space.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::core {
namespace {

constexpr double kLengthRuleSeconds = 8.0;

// The text's scalars without white space, line breaks and punctuation;
// symbols such as "♪" stay.
std::string normalised(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
    if (!isWhiteSpaceOrLineBreak(decoded.scalar) && !platform::isPunctuation(decoded.scalar)) {
      platform::appendUtf8(out, decoded.scalar);
    }
    offset += decoded.length;
  }
  return out;
}

}  // namespace

const std::set<std::string, std::less<>>& captionNoisePhrases() {
  static const std::set<std::string, std::less<>> phrases{
      "ご視聴ありがとうございました",
      "最後までご視聴いただきありがとうございました",
      "ご視聴いただきありがとうございました",
      "チャンネル登録お願いします",
      "チャンネル登録をお願いします",
      "チャンネル登録よろしくお願いします",
      "次回予告",
      "字幕は視聴者によって作成されました",
  };
  return phrases;
}

bool isCaptionNoise(std::string_view text, double seconds) {
  const std::string rest = normalised(text);
  // Compared as canonically equivalent texts: the phrases are in NFC, so a
  // decomposed "ご" matches too.
  if (captionNoisePhrases().contains(platform::nfc(rest))) return true;
  if (!(seconds >= kLengthRuleSeconds)) return false;
  return seconds >= static_cast<double>(platform::graphemeCount(rest));
}

}  // namespace nuvaro::core
