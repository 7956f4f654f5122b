#include "worker/engines/speech/recognizer/speech_analyzer.h"

#include <pocketsphinx.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "worker/engines/speech/recognizer/decoder_pool.h"

namespace nuvaro::worker::speech {
namespace {

constexpr double kSampleRate = 16000;
constexpr double kFramesPerSecond = 100;  // the decoder's feature frame rate
// Fed whole, a decoder misses the ends of utterances; in steps of this size
// its voice detection ends each utterance at the following silence.
constexpr std::size_t kFeedSamples = 2048;

std::int16_t toInt16(float sample) {
  if (!std::isfinite(sample)) return 0;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(std::lround(scaled));
}

bool isFiller(std::string_view word) { return word.empty() || word.front() == '<' || word.front() == '['; }

// Results without time ranges of their own are pieces of one running text,
// as a live transcription reads them: in a language that writes spaces
// between words, each utterance after the first of the stream starts with
// one, as the platform's recogniser gives it. Timed results stand alone.
bool joinsWithSpace(const SpeechTranscriber& module) {
  return !module.options().attributeAudioTimeRange && module.locale().starts_with("en");
}

// One module's decoder and where it stands in the audio.
struct Lane {
  PooledDecoder decoder;
  platform::AsyncStream<SpeechResult>::Continuation results;
  bool reportVolatile = false;
  bool spaceBetweenUtterances = false;
  bool inUtterance = false;
  bool hadUtterance = false;  // a final result with words was reported in this stream
  std::int64_t utteranceStart = 0;  // samples fed before the utterance's speech was detected
  std::string lastPartial;

  // The text of a result of the current utterance.
  std::string text(const char* hypothesis) const {
    std::string text(spaceBetweenUtterances && hadUtterance ? 1 : 0, ' ');
    return text.append(hypothesis);
  }
};

// The final result of the utterance just ended, when it has words: its text
// is the decoder's hypothesis, its range that of its word segments (frame
// numbers count from the start of the stream, silence included).
void emitFinal(Lane& lane) {
  ps_decoder_t* decoder = lane.decoder.get();
  const char* hypothesis = ps_get_hyp(decoder, nullptr);
  lane.lastPartial.clear();
  if (!hypothesis || *hypothesis == '\0') return;
  std::optional<int> first;
  int last = 0;
  for (ps_seg_t* segment = ps_seg_iter(decoder); segment; segment = ps_seg_next(segment)) {
    if (isFiller(ps_seg_word(segment))) continue;
    int startFrame = 0;
    int endFrame = 0;
    ps_seg_frames(segment, &startFrame, &endFrame);
    if (!first) first = startFrame;
    last = endFrame + 1;
  }
  const double start = (first ? *first : 0) / kFramesPerSecond;
  const double end = (first ? last : 0) / kFramesPerSecond;
  lane.results.yield(SpeechResult{lane.text(hypothesis), start, std::max(start, end), true});
  lane.hadUtterance = true;
}

void emitPartial(Lane& lane, std::int64_t fed) {
  const char* hypothesis = ps_get_hyp(lane.decoder.get(), nullptr);
  if (!hypothesis || *hypothesis == '\0' || lane.lastPartial == hypothesis) return;
  lane.lastPartial = hypothesis;
  const double start = static_cast<double>(lane.utteranceStart) / kSampleRate;
  lane.results.yield(SpeechResult{lane.text(hypothesis), start, static_cast<double>(fed) / kSampleRate, false});
}

}  // namespace

struct SpeechAnalyzer::Run {
  platform::AsyncStream<AnalyzerInput> input;
  std::vector<std::shared_ptr<SpeechTranscriber>> modules;
  std::vector<DecoderTicket> tickets;  // one per module, in its order
  std::vector<Lane> lanes;
  std::int64_t fed = 0;
  std::optional<SpeechError> failure;
  std::atomic<bool> waitingForDecoders = true;

  std::expected<void, SpeechError> feed(const std::int16_t* samples, std::size_t count) {
    for (Lane& lane : lanes) {
      ps_decoder_t* decoder = lane.decoder.get();
      if (ps_process_raw(decoder, samples, count, FALSE, FALSE) < 0) {
        return std::unexpected(SpeechError{SpeechErrorCode::analysisFailed, "the recogniser refused the audio"});
      }
      const bool inSpeech = ps_get_in_speech(decoder) != 0;
      if (inSpeech && !lane.inUtterance) lane.inUtterance = true;
      if (lane.inUtterance && inSpeech && lane.reportVolatile) emitPartial(lane, fed + static_cast<std::int64_t>(count));
      if (!inSpeech && lane.inUtterance) {
        ps_end_utt(decoder);
        emitFinal(lane);
        ps_start_utt(decoder);
        lane.inUtterance = false;
        lane.utteranceStart = fed + static_cast<std::int64_t>(count);
      }
    }
    fed += static_cast<std::int64_t>(count);
    return {};
  }

  // Waits for each module's decoder in the pool's line; the input waits
  // meanwhile. False, with every module's results ended, when one cannot be had.
  bool takeDecoders() {
    for (std::size_t i = 0; i < modules.size(); ++i) {
      auto decoder = tickets[i].wait();
      if (!decoder) {
        failure = decoder.error();
        for (DecoderTicket& later : tickets) later.abandon();  // their places go to others
        input.cancel();
        for (const auto& module : modules) module->resultsContinuation().finish();
        lanes.clear();
        return false;
      }
      lanes.push_back(Lane{std::move(*decoder), modules[i]->resultsContinuation(), modules[i]->options().reportVolatileResults,
                           joinsWithSpace(*modules[i]), false, false, 0, {}});
    }
    return true;
  }

  void analyse() {
    const bool taken = takeDecoders();
    waitingForDecoders = false;
    if (!taken) return;
    // A new stream per analysis: segment times count from its first sample.
    for (Lane& lane : lanes) {
      ps_start_stream(lane.decoder.get());
      ps_start_utt(lane.decoder.get());
    }
    std::vector<std::int16_t> pending;
    pending.reserve(kFeedSamples);
    auto outcome = [&]() -> std::expected<void, SpeechError> {
      while (auto next = input.next()) {
        const PCMBuffer& buffer = next->buffer;
        if (buffer.format() != AudioFormat{kSampleRate, 1}) {
          return std::unexpected(SpeechError{SpeechErrorCode::unsupportedFormat, "the analyzer takes 16 kHz mono audio"});
        }
        const float* samples = buffer.floatChannelData(0);
        for (std::uint32_t i = 0; i < buffer.frameLength(); ++i) {
          pending.push_back(toInt16(samples[i]));
          if (pending.size() == kFeedSamples) {
            if (auto fed = feed(pending.data(), pending.size()); !fed) return fed;
            pending.clear();
          }
        }
      }
      if (!pending.empty()) return feed(pending.data(), pending.size());
      return {};
    }();
    if (!outcome) {
      failure = outcome.error();
      input.cancel();
    }
    for (Lane& lane : lanes) {
      ps_end_utt(lane.decoder.get());
      if (outcome && lane.inUtterance) emitFinal(lane);
      lane.inUtterance = false;
      lane.results.finish();
    }
    lanes.clear();  // the decoders go back to the pool
  }
};

SpeechAnalyzer::~SpeechAnalyzer() {
  if (thread_.joinable()) {
    run_->input.cancel();
    for (DecoderTicket& ticket : run_->tickets) ticket.abandon();
    thread_.join();
  }
  for (const auto& module : modules_) module->resultsContinuation().finish();
}

std::optional<AudioFormat> SpeechAnalyzer::bestAvailableAudioFormat(
    const std::vector<std::shared_ptr<SpeechTranscriber>>& modules) {
  if (modules.empty()) return std::nullopt;
  return AudioFormat{kSampleRate, 1};
}

std::expected<void, SpeechError> SpeechAnalyzer::start(platform::AsyncStream<AnalyzerInput> input) {
  if (run_) return std::unexpected(SpeechError{SpeechErrorCode::analysisFailed, "the analyzer was started already"});
  auto run = std::make_shared<Run>();
  run->input = std::move(input);
  run->modules = modules_;
  run->tickets.reserve(modules_.size());
  // Places in line now, in the order analyses start; the decoders are
  // waited for on the analysis's own thread.
  for (const auto& module : modules_) {
    auto ticket = pool_.reserve(module->locale());
    if (!ticket) return std::unexpected(ticket.error());
    run->tickets.push_back(std::move(*ticket));
  }
  run_ = run;
  thread_ = std::thread([run] { run->analyse(); });
  return {};
}

bool SpeechAnalyzer::isWaitingForDecoders() const { return run_ && run_->waitingForDecoders.load(); }

std::expected<void, SpeechError> SpeechAnalyzer::finalizeAndFinishThroughEndOfInput() {
  if (!run_) return std::unexpected(SpeechError{SpeechErrorCode::analysisFailed, "the analyzer was never started"});
  if (thread_.joinable()) thread_.join();
  if (run_->failure) return std::unexpected(*run_->failure);
  return {};
}

}  // namespace nuvaro::worker::speech
