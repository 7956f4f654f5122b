/*
 * Turns a stretch of samples into log band energies in two stages. The static factory checks the
 * configuration and precomputes what stays constant: the FFT plan, the window table and the filter
 * weights. Each analysis then windows the samples, transforms them, squares the bins to power and
 * sums that power under each filter before taking the logarithm. The scratch buffers in the plan
 * are overwritten by each call, so no result depends on an earlier one.
 */
#include "worker/engines/audio_features/log_mel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nuvaro::worker {
namespace {

// Energies below this floor (silence) all log to the same value.
constexpr float kEnergyFloor = 1e-10f;

// These two are exact inverses and must change together. 1000 Hz maps to about 1000 mel.
double hzToMel(double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); }
double melToHz(double mel) { return 700.0 * (std::pow(10.0, mel / 2595.0) - 1.0); }

// One triangular filter: its first bin and the weights from there on.
struct Filter {
  int firstBin = 0;
  std::vector<float> weights;
};

std::vector<Filter> melFilters(const LogMelConfig& config) {
  const int bins = config.fftSize / 2 + 1;
  const double lowMel = hzToMel(config.lowHz);
  const double highMel = hzToMel(config.highHz);
  // The edges are evenly spaced in mel, and neighbouring bands share them: band 0 uses edges 0, 1
  // and 2, band 1 uses 1, 2 and 3. That is why there are two more edges than bands.
  std::vector<double> edges(static_cast<std::size_t>(config.bands) + 2);
  for (std::size_t i = 0; i < edges.size(); ++i) {
    edges[i] = melToHz(lowMel + (highMel - lowMel) * static_cast<double>(i) / static_cast<double>(config.bands + 1));
  }
  // The width of one FFT bin: 16000 / 512 gives 31.25 Hz, so bin 32 stands for 1000 Hz.
  const double binHz = config.sampleRate / config.fftSize;
  std::vector<Filter> filters(static_cast<std::size_t>(config.bands));
  for (int band = 0; band < config.bands; ++band) {
    const double left = edges[band];
    const double centre = edges[band + 1];
    const double right = edges[band + 2];
    Filter& filter = filters[band];
    // -1 marks a filter that has met no bin yet; it is replaced before the filter is returned.
    filter.firstBin = -1;
    for (int bin = 0; bin < bins; ++bin) {
      const double hz = bin * binHz;
      double weight = 0;
      if (hz > left && hz < centre) weight = (hz - left) / (centre - left);
      if (hz >= centre && hz < right) weight = (right - hz) / (right - centre);
      if (weight <= 0) {
        // The non-zero weights form one unbroken run, so the first zero after it ends the search.
        if (filter.firstBin >= 0) break;
        continue;
      }
      if (filter.firstBin < 0) filter.firstBin = bin;
      filter.weights.push_back(static_cast<float>(weight));
    }
    // A band narrower than one bin still takes the bin nearest its centre.
    if (filter.firstBin < 0) {
      // With 31.25 Hz bins a centre of 50 Hz gives 1.6 and takes bin 2; the minimum keeps the
      // index inside the spectrum.
      filter.firstBin = std::min(bins - 1, static_cast<int>(std::lround(centre / binHz)));
      filter.weights = {1.0f};
    }
  }
  return filters;
}

}  // namespace

struct LogMelAnalyzer::Plan {
  kiss_fftr_cfg fft = nullptr;
  std::vector<float> window;  // the Hann window
  std::vector<Filter> filters;
  std::vector<float> frame;
  std::vector<kiss_fft_cpx> spectrum;
  std::vector<float> power;
  ~Plan() { kiss_fftr_free(fft); }
};

std::unique_ptr<LogMelAnalyzer> LogMelAnalyzer::make(const LogMelConfig& config) {
  // A power of two shares no set bit with the number below it: 512 & 511 is 0, while 500 & 499 is
  // 496.
  const bool powerOfTwo = config.fftSize > 1 && (config.fftSize & (config.fftSize - 1)) == 0;
  // The floating-point checks are negated comparisons so that NaN, which fails any comparison, is
  // refused too.
  if (!powerOfTwo || config.windowLength < 1 || config.windowLength > config.fftSize || config.bands < 1 ||
      !(config.sampleRate > 0) || !(config.lowHz >= 0) || !(config.highHz > config.lowHz) ||
      !(config.highHz <= config.sampleRate / 2)) {
    return nullptr;
  }
  auto plan = std::make_unique<Plan>();
  plan->fft = kiss_fftr_alloc(config.fftSize, 0, nullptr, nullptr);
  if (!plan->fft) return nullptr;
  plan->window.resize(static_cast<std::size_t>(config.windowLength));
  for (int i = 0; i < config.windowLength; ++i) {
    // Dividing by the length itself makes the window periodic: with 400 samples it is 0 at 0 and
    // peaks at 1 at sample 200, and the zero that would close it falls at 400, just outside.
    plan->window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / config.windowLength));
  }
  plan->filters = melFilters(config);
  plan->frame.assign(static_cast<std::size_t>(config.fftSize), 0.0f);
  plan->spectrum.resize(static_cast<std::size_t>(config.fftSize / 2 + 1));
  plan->power.resize(plan->spectrum.size());
  return std::unique_ptr<LogMelAnalyzer>(new LogMelAnalyzer(config, std::move(plan)));
}

LogMelAnalyzer::LogMelAnalyzer(const LogMelConfig& config, std::unique_ptr<Plan> plan)
    : config_(config), plan_(std::move(plan)) {}

// Defined here because destroying the unique_ptr needs the complete Plan type, which the header
// only declares.
LogMelAnalyzer::~LogMelAnalyzer() = default;

void LogMelAnalyzer::analyze(std::span<const float> samples, std::size_t start, std::span<float> out) {
  Plan& plan = *plan_;
  // Clears what the previous call left, so the part after the window and any samples beyond the
  // input enter the FFT as zeros.
  std::fill(plan.frame.begin(), plan.frame.end(), 0.0f);
  const std::size_t length = static_cast<std::size_t>(config_.windowLength);
  for (std::size_t i = 0; i < length && start + i < samples.size(); ++i) {
    plan.frame[i] = samples[start + i] * plan.window[i];
  }
  kiss_fftr(plan.fft, plan.frame.data(), plan.spectrum.data());
  for (std::size_t bin = 0; bin < plan.spectrum.size(); ++bin) {
    plan.power[bin] = plan.spectrum[bin].r * plan.spectrum[bin].r + plan.spectrum[bin].i * plan.spectrum[bin].i;
  }
  // A shorter output receives only the first bands; in a longer one the values after the last band
  // are left as they were.
  const std::size_t bands = std::min(out.size(), plan.filters.size());
  for (std::size_t band = 0; band < bands; ++band) {
    const Filter& filter = plan.filters[band];
    float energy = 0;
    for (std::size_t k = 0; k < filter.weights.size(); ++k) {
      energy += filter.weights[k] * plan.power[static_cast<std::size_t>(filter.firstBin) + k];
    }
    // The floor keeps the logarithm finite: zero energy gives about -23.03 instead of minus
    // infinity.
    out[band] = std::log(std::max(energy, kEnergyFloor));
  }
}

}  // namespace nuvaro::worker
