// A recogniser module for one locale: its options and the sequence of its results.
#pragma once

#include <memory>
#include <string>

#include "platform/tasks/async_stream.h"

namespace nuvaro::worker::speech {

struct TranscriberOptions {
  bool reportVolatileResults = false;  // partial hypotheses before each final result
  bool attributeAudioTimeRange = false;  // results carry their time range (they always do here)
  bool operator==(const TranscriberOptions&) const = default;
};

// One recognised piece; times are seconds from the first sample fed to the analyzer.
struct SpeechResult {
  std::string text;
  double start = 0;
  double end = 0;
  bool isFinal = true;
  bool operator==(const SpeechResult&) const = default;
};

class SpeechTranscriber {
 public:
  SpeechTranscriber(std::string locale, TranscriberOptions options)
      : locale_(std::move(locale)), options_(options), results_(std::make_shared<platform::AsyncStream<SpeechResult>>()) {}

  const std::string& locale() const { return locale_; }
  const TranscriberOptions& options() const { return options_; }

  // The results in order; the sequence ends when the analyzer finishes.
  platform::AsyncStream<SpeechResult>& results() { return *results_; }

  // The analyzer's end of the results.
  platform::AsyncStream<SpeechResult>::Continuation resultsContinuation() const { return results_->continuation(); }

 private:
  std::string locale_;
  TranscriberOptions options_;
  std::shared_ptr<platform::AsyncStream<SpeechResult>> results_;
};

}  // namespace nuvaro::worker::speech
