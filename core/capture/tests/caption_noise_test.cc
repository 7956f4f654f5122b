#include "core/capture/caption_noise.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

TEST(CaptionNoiseTest, PhrasesAndTheLengthRule) {
  const struct {
    std::string text;
    double seconds;
    bool noise;
  } cases[] = {
      {"ご視聴ありがとうございました。", 0.5, true},
      {"チャンネル登録、お願いします！", 60, true},
      {" 次回予告\n", 1, true},
      {platform::nfd("ご視聴ありがとうございました"), 1, true},  // canonically the same phrase
      {"ご視聴ありがとうございました、また来週", 3, false},  // not a phrase, short audio
      {"ご視聴ありがとうございました、また来週", 18, true},  // 18 characters over 18 s
      {"次回予告です", 5, false},
      {"♪ご視聴ありがとうございました", 5, false},  // the symbol stays, so no phrase
      {"♪ご視聴ありがとうございました", 15, true},
      {"", 8.0, true},
      {"", 7.9, false},
      {" 、。!? ", 8.0, true},
      {" 、。!? ", 7.9, false},
      {"あいうえおかきく", 8.0, true},    // 8 characters over 8 s
      {"あいうえおかきくけ", 8.0, false},  // 9 characters
      {"これは十五文字の長さの文章です", 10, false},
      {"これは十五文字の長さの文章です", 15, true},
      {"はい", 7.9, false},
      {"はい", 8.0, true},
      {"はい", std::nan(""), false},
      {"👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧", 8.0, true},  // 8 characters, many scalars
      {"ＡＢＣ", 1, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCaptionNoise(c.text, c.seconds), c.noise) << c.text << " " << c.seconds;
  EXPECT_EQ(captionNoisePhrases().size(), 8u);
}

}  // namespace
}  // namespace nuvaro::core
