// Log-mel spectra of 16 kHz audio: a Hann-windowed power spectrum through a
// triangular mel filterbank, in natural-log energies.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace nuvaro::worker {

struct LogMelConfig {
  int fftSize = 512;        // a power of two, at least `windowLength`
  int windowLength = 400;   // samples per analysis window
  int bands = 128;          // mel bands
  double lowHz = 20;        // the lowest band's lower edge
  double highHz = 7600;     // the highest band's upper edge, below the Nyquist frequency
  double sampleRate = 16000;
  bool operator==(const LogMelConfig&) const = default;
};

// Not thread-safe: each thread or owner keeps its own analyzer (it holds the
// FFT plan and scratch buffers).
class LogMelAnalyzer {
 public:
  // An analyzer for `config`; none when the configuration is unusable (FFT
  // size not a power of two or below the window, no bands, band edges
  // outside 0 to the Nyquist frequency).
  static std::unique_ptr<LogMelAnalyzer> make(const LogMelConfig& config);
  ~LogMelAnalyzer();
  LogMelAnalyzer(const LogMelAnalyzer&) = delete;
  LogMelAnalyzer& operator=(const LogMelAnalyzer&) = delete;

  const LogMelConfig& config() const { return config_; }

  // Writes the `bands` log energies of the window that starts at `start` of
  // `samples` into `out` (of `bands` values); samples past the end count as 0.
  void analyze(std::span<const float> samples, std::size_t start, std::span<float> out);

 private:
  struct Plan;
  LogMelAnalyzer(const LogMelConfig& config, std::unique_ptr<Plan> plan);
  LogMelConfig config_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace nuvaro::worker
