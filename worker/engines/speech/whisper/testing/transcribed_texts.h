// What every transcription of a Whisper-family model must give back, whatever
// its weights hear: texts in order, trimmed, none empty, within the audio.
// Header-only, for test binaries.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "platform/text/trimming.h"
#include "worker/protocol/transcription.h"

namespace nuvaro::worker::whisper::testing {

inline void expectTextsInOrderWithin(const std::vector<TranscribedText>& texts, double duration) {
  double previousStart = 0;
  for (const TranscribedText& text : texts) {
    EXPECT_FALSE(text.text.empty());
    EXPECT_EQ(platform::trimmedWhiteSpace(text.text), text.text);
    EXPECT_GE(text.startOffset, previousStart);
    EXPECT_LE(text.startOffset, text.endOffset);
    EXPECT_LE(text.endOffset, duration);
    previousStart = text.startOffset;
  }
}

}  // namespace nuvaro::worker::whisper::testing
