/*
 * Checks the analyzer from outside through its factory and its analysis call: which configurations
 * are refused, where a pure tone's energy lands, and what silence gives.
 */
#include "worker/engines/audio_features/log_mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace nuvaro::worker {
namespace {

TEST(LogMelAnalyzer, RefusesUnusableConfigurations) {
  // Each entry breaks one rule while the other fields keep usable defaults; 9000 Hz, for instance,
  // lies above the Nyquist frequency of 8000 Hz.
  for (LogMelConfig config : {LogMelConfig{.fftSize = 500}, LogMelConfig{.fftSize = 256, .windowLength = 400},
                              LogMelConfig{.bands = 0}, LogMelConfig{.highHz = 9000},
                              LogMelConfig{.lowHz = 500, .highHz = 400}}) {
    EXPECT_EQ(LogMelAnalyzer::make(config), nullptr);
  }
  EXPECT_NE(LogMelAnalyzer::make(LogMelConfig{}), nullptr);
}

TEST(LogMelAnalyzer, PutsATonesEnergyInTheBandOfItsFrequency) {
  auto analyzer = LogMelAnalyzer::make(LogMelConfig{.bands = 40});
  ASSERT_NE(analyzer, nullptr);
  auto loudestBand = [&](double hz) {
    std::vector<float> tone(400);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000));
    }
    std::vector<float> bands(40);
    analyzer->analyze(tone, 0, bands);
    return std::max_element(bands.begin(), bands.end()) - bands.begin();
  };
  EXPECT_LT(loudestBand(300), loudestBand(1000));
  EXPECT_LT(loudestBand(1000), loudestBand(4000));
  // With 41 equal mel steps from 20 to 7600 Hz, 7000 Hz lies about 39.7 steps up, so its peak
  // belongs in the last bands of 40.
  EXPECT_GT(loudestBand(7000), 35);
}

TEST(LogMelAnalyzer, SilenceAndSamplesPastTheEndGiveTheFloor) {
  auto analyzer = LogMelAnalyzer::make(LogMelConfig{});
  ASSERT_NE(analyzer, nullptr);
  std::vector<float> silence(100, 0.0f);
  // Filled with 1 so that a band the analyzer failed to write would show.
  std::vector<float> bands(128, 1.0f);
  // Half of the 100 samples are left from here and the window needs 400, so this covers both real
  // zeros and padding; the start of 1000 below has padding alone.
  analyzer->analyze(silence, 50, bands);
  for (float value : bands) EXPECT_FLOAT_EQ(value, std::log(1e-10f));
  analyzer->analyze(silence, 1000, bands);
  EXPECT_FLOAT_EQ(bands[0], std::log(1e-10f));
}

}  // namespace
}  // namespace nuvaro::worker
