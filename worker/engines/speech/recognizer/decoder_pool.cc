#include "worker/engines/speech/recognizer/decoder_pool.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <mutex>
#include <type_traits>

#include "worker/engines/speech/recognizer/recognizer_models.h"

namespace nuvaro::worker::speech {
namespace {

static_assert(std::is_same_v<mfcc_t, float>, "the channel means are kept as floats");

cmn_t* normalisation(ps_decoder_t* decoder) { return ps_get_feat(decoder)->cmn_struct; }

// Puts the decoder's running channel means back to `means`, weighted as
// cmn_live_set weighs them. A decoder just loaded holds the same means with no
// weight at all, so its running means follow the first speech much faster: the
// same audio could give other words on it than on a decoder lent before. Every
// decoder, new or returned, starts an analysis from this one state.
void restartNormalisation(ps_decoder_t* decoder, const std::vector<float>& means) {
  cmn_live_set(normalisation(decoder), means.data());
}

// The recogniser's log is one file handle for the whole process, which a
// decoder's "-logfn" replaces (closing the old one) while other threads may
// be writing to it. So logging is turned off once for the process, before the
// first configuration is read, and decoders are made one at a time.
std::mutex& decoderCreation() {
  static std::mutex mutex;
  static std::once_flag quiet;
  std::call_once(quiet, [] { err_set_logfp(nullptr); });
  return mutex;
}

}  // namespace

PooledDecoder::PooledDecoder(PooledDecoder&& other) noexcept
    : pool_(other.pool_), locale_(std::move(other.locale_)), decoder_(other.decoder_) {
  other.decoder_ = nullptr;
}

PooledDecoder::~PooledDecoder() {
  if (decoder_) pool_->release(locale_, decoder_);
}

DecoderPool::~DecoderPool() {
  for (auto& [locale, decoders] : idle_) {
    for (PooledDecoder::Loaded* loaded : decoders) {
      ps_free(loaded->decoder);
      delete loaded;
    }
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
      PooledDecoder::Loaded* loaded = found->second.back();
      found->second.pop_back();
      return PooledDecoder(this, locale, loaded);
    }
  }
  auto files = modelFiles(locale);
  if (!files || !modelFilesInstalled(locale)) {
    return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "no recogniser models for " + locale});
  }
  // Loaded outside the pool's lock: other analyses keep taking idle decoders meanwhile.
  std::lock_guard creating(decoderCreation());
  cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acousticModel.c_str(), "-lm",
                                 files->languageModel.c_str(), "-dict", files->dictionary.c_str(), nullptr);
  if (!config) return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "bad recogniser configuration"});
  ps_decoder_t* decoder = ps_init(config);
  cmd_ln_free_r(config);  // the decoder holds its own reference
  if (!decoder) {
    return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "the recogniser models for " + locale + " do not load"});
  }
  cmn_t* cmn = normalisation(decoder);
  auto* loaded = new PooledDecoder::Loaded{decoder, std::vector<float>(static_cast<std::size_t>(cmn->veclen))};
  cmn_live_get(cmn, loaded->initialMeans.data());
  restartNormalisation(decoder, loaded->initialMeans);
  return PooledDecoder(this, locale, loaded);
}

void DecoderPool::release(const std::string& locale, PooledDecoder::Loaded* decoder) {
  restartNormalisation(decoder->decoder, decoder->initialMeans);
  std::lock_guard lock(mutex_);
  idle_[locale].push_back(decoder);
}

}  // namespace nuvaro::worker::speech
