#include "worker/engines/diarization/diarizer/diarizer_models.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nuvaro::worker {
namespace {

constexpr std::size_t kMaximumFileSize = 1 << 20;

// The file's bytes, read through one descriptor that follows no link; none
// when it is missing; an error when it is not a readable regular file.
std::expected<std::optional<std::string>, DiarizerError> readSmallFile(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>{};
    return std::unexpected(DiarizerError::unreadableModel);
  }
  struct stat info {};
  std::string bytes;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= kMaximumFileSize;
  char chunk[65536];
  while (ok) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
    ok = bytes.size() <= kMaximumFileSize;
  }
  ::close(fd);
  if (!ok) return std::unexpected(DiarizerError::unreadableModel);
  return std::optional<std::string>(std::move(bytes));
}

std::optional<int> wholeNumber(const nlohmann::json& document, const char* key, int low, int high) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_number_integer()) return std::nullopt;
  const auto value = found->get<long long>();
  if (value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<double> finiteNumber(const nlohmann::json& document, const char* key) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_number() || found->is_boolean()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<std::vector<float>> numbers(const nlohmann::json& document, const char* key, std::size_t count,
                                          bool positive) {
  const auto found = document.find(key);
  if (found == document.end() || !found->is_array() || found->size() != count) return std::nullopt;
  std::vector<float> values;
  values.reserve(count);
  for (const auto& item : *found) {
    if (!item.is_number() || item.is_boolean()) return std::nullopt;
    const auto value = static_cast<float>(item.get<double>());
    if (!std::isfinite(value) || (positive && !(value > 0))) return std::nullopt;
    values.push_back(value);
  }
  return values;
}

std::optional<DiarizerModels> parse(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  const auto format = document.find("format");
  if (format == document.end() || *format != kDiarizerFormat || wholeNumber(document, "version", 1, 1) != 1) {
    return std::nullopt;
  }
  DiarizerModels models;
  const auto bands = wholeNumber(document, "melBands", 1, 256);
  const auto fftSize = wholeNumber(document, "fftSize", 2, 8192);
  const auto windowLength = wholeNumber(document, "windowLength", 1, 8192);
  const auto hop = wholeNumber(document, "hopSamples", 160, 160);  // the voice detector takes 10 ms
  const auto hopsPerFrame = wholeNumber(document, "hopsPerFrame", 1, 100);
  const auto statisticsFrames = wholeNumber(document, "statisticsFrames", 2, 1000);
  const auto rightContext = wholeNumber(document, "rightContext", 0, 1000);
  const auto speechHops = wholeNumber(document, "speechHopsPerFrame", 1, 100);
  const auto likelihood = wholeNumber(document, "voiceLikelihood", 0, 3);
  const auto opening = wholeNumber(document, "minimumOpeningFrames", 1, 1000);
  const auto lowHz = finiteNumber(document, "lowHz");
  const auto highHz = finiteNumber(document, "highHz");
  const auto openingCosine = finiteNumber(document, "openingCosine");
  if (!bands || !fftSize || !windowLength || !hop || !hopsPerFrame || !statisticsFrames || !rightContext || !speechHops ||
      !likelihood || !opening || !lowHz || !highHz || !openingCosine || *speechHops > *hopsPerFrame ||
      *rightContext >= *statisticsFrames || *opening > *statisticsFrames || *openingCosine < -1 || *openingCosine > 1) {
    return std::nullopt;
  }
  models.features = LogMelConfig{*fftSize, *windowLength, *bands, *lowHz, *highHz, 16000};
  if (!LogMelAnalyzer::make(models.features)) return std::nullopt;
  models.hopSamples = *hop;
  models.hopsPerFrame = *hopsPerFrame;
  models.statisticsFrames = *statisticsFrames;
  models.rightContext = *rightContext;
  models.speechHopsPerFrame = *speechHops;
  models.voiceLikelihood = *likelihood;
  models.minimumOpeningFrames = *opening;
  models.openingCosine = static_cast<float>(*openingCosine);
  auto mean = numbers(document, "mean", models.statisticsSize(), false);
  auto scale = numbers(document, "scale", models.statisticsSize(), true);
  if (!mean || !scale) return std::nullopt;
  models.mean = std::move(*mean);
  models.scale = std::move(*scale);
  return models;
}

}  // namespace

std::expected<std::shared_ptr<const DiarizerModels>, DiarizerError> loadDiarizerModels(
    const std::filesystem::path& folder) {
  auto bytes = readSmallFile(folder / kDiarizerModelName / kDiarizerParameterFile);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::unexpected(DiarizerError::missingModel);
  if ((*bytes)->find('\0') != std::string::npos) return std::unexpected(DiarizerError::unreadableModel);
  const auto document = nlohmann::json::parse(**bytes, nullptr, false);
  if (document.is_discarded()) return std::unexpected(DiarizerError::unreadableModel);
  auto models = parse(document);
  if (!models) return std::unexpected(DiarizerError::badModel);
  return std::make_shared<const DiarizerModels>(std::move(*models));
}

std::string diarizerParameterText(const DiarizerModels& models) {
  nlohmann::ordered_json document;
  document["format"] = kDiarizerFormat;
  document["version"] = 1;
  document["melBands"] = models.features.bands;
  document["fftSize"] = models.features.fftSize;
  document["windowLength"] = models.features.windowLength;
  document["lowHz"] = models.features.lowHz;
  document["highHz"] = models.features.highHz;
  document["hopSamples"] = models.hopSamples;
  document["hopsPerFrame"] = models.hopsPerFrame;
  document["statisticsFrames"] = models.statisticsFrames;
  document["rightContext"] = models.rightContext;
  document["speechHopsPerFrame"] = models.speechHopsPerFrame;
  document["voiceLikelihood"] = models.voiceLikelihood;
  document["minimumOpeningFrames"] = models.minimumOpeningFrames;
  document["openingCosine"] = models.openingCosine;
  document["mean"] = models.mean;
  document["scale"] = models.scale;
  return document.dump(1) + "\n";
}

}  // namespace nuvaro::worker
