// Speech for the recogniser tests: the recorded test data of pocketsphinx
// and sentences spoken by espeak-ng at test time, as 16 kHz mono floats.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::worker::testing {

// Where pocketsphinx-testdata puts its recordings.
inline constexpr std::string_view kSpeechTestData = "/usr/share/pocketsphinx/test/data/";

inline std::vector<float> samplesOfPCM16(const std::string& bytes) {
  std::vector<float> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<std::uint8_t>(bytes[2 * i]);
    const auto high = static_cast<std::uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<float>(static_cast<std::int16_t>(low | (high << 8))) / 32768.0f;
  }
  return samples;
}

// The bytes of the test data's file `name`; none when it is not installed.
inline std::optional<std::string> testDataBytes(std::string_view name) {
  std::ifstream file(std::string(kSpeechTestData) + std::string(name), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The samples of a raw 16 kHz 16-bit little-endian recording of the test
// data; none when it is not installed.
inline std::optional<std::vector<float>> testDataRecording(std::string_view name) {
  auto bytes = testDataBytes(name);
  if (!bytes) return std::nullopt;
  return samplesOfPCM16(*bytes);
}

inline bool toolInstalled(std::string_view tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// The samples of a 16 kHz 16-bit mono WAV recording of the test data, which
// follow its canonical 44-byte header; none when it is not installed.
inline std::optional<std::vector<float>> testDataWaveRecording(std::string_view name) {
  auto bytes = testDataBytes(name);
  if (!bytes || bytes->size() < 44 || bytes->compare(0, 4, "RIFF") != 0 || bytes->compare(36, 4, "data") != 0) {
    return std::nullopt;
  }
  return samplesOfPCM16(bytes->substr(44));
}

// `sentence` (letters and spaces only) spoken by espeak-ng's en-us klatt
// voice at 140 words a minute, resampled to 16 kHz by sox; none when either
// tool is missing or the sentence holds other characters. Unless repeatable
// (-R), sox dithers down to 16 bits with noise seeded afresh on each run, and
// about one run in a few hundred is heard as other words ("hello world is is a
// test"): a sentence must be the same samples every time.
inline std::optional<std::vector<float>> spokenSentence(std::string_view sentence, std::string_view voice = "en-us+klatt") {
  for (char c : sentence) {
    if (!(c == ' ' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  if (!toolInstalled("espeak-ng") || !toolInstalled("sox")) return std::nullopt;
  const std::string command = "espeak-ng -v " + std::string(voice) + " -s 140 --stdout '" + std::string(sentence) +
                              "' | sox -R -t wav - -r 16000 -c 1 -b 16 -e signed-integer -t raw - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  while (std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe)) bytes.append(chunk, read);
  if (pclose(pipe) != 0 || bytes.empty()) return std::nullopt;
  return samplesOfPCM16(bytes);
}

// `seconds` of a 440 Hz tone in noise, the same samples every run: audio for
// models of random weights, which hear nothing in particular in anything.
inline std::vector<float> toneInNoise(double seconds) {
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0)) +
                 noise(random);
  }
  return samples;
}

}  // namespace nuvaro::worker::testing
