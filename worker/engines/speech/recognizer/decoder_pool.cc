#include "worker/engines/speech/recognizer/decoder_pool.h"

#include <pocketsphinx.h>

#include "worker/engines/speech/recognizer/recognizer_models.h"

namespace nuvaro::worker::speech {

PooledDecoder::PooledDecoder(PooledDecoder&& other) noexcept
    : pool_(other.pool_), locale_(std::move(other.locale_)), decoder_(other.decoder_) {
  other.decoder_ = nullptr;
}

PooledDecoder::~PooledDecoder() {
  if (decoder_) pool_->release(locale_, decoder_);
}

DecoderPool::~DecoderPool() {
  for (auto& [locale, decoders] : idle_) {
    for (ps_decoder_t* decoder : decoders) ps_free(decoder);
  }
}

DecoderPool& DecoderPool::shared() {
  static DecoderPool pool;
  return pool;
}

std::expected<PooledDecoder, SpeechError> DecoderPool::acquire(const std::string& locale) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = idle_.find(locale); found != idle_.end() && !found->second.empty()) {
      ps_decoder_t* decoder = found->second.back();
      found->second.pop_back();
      return PooledDecoder(this, locale, decoder);
    }
  }
  auto files = modelFiles(locale);
  if (!files || !modelFilesInstalled(locale)) {
    return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "no recogniser models for " + locale});
  }
  // Loaded outside the lock: other analyses keep taking idle decoders meanwhile.
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acousticModel.c_str(), "-lm",
                                 files->languageModel.c_str(), "-dict", files->dictionary.c_str(), "-logfn",
                                 "/dev/null", nullptr);
  if (!config) return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "bad recogniser configuration"});
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (!decoder) {
    return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "the recogniser models for " + locale + " do not load"});
  }
  return PooledDecoder(this, locale, decoder);
}

void DecoderPool::release(const std::string& locale, ps_decoder_s* decoder) {
  std::lock_guard lock(mutex_);
  idle_[locale].push_back(decoder);
}

}  // namespace nuvaro::worker::speech
