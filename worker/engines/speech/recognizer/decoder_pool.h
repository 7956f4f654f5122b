// Loaded pocketsphinx decoders kept per locale for the process lifetime,
// since loading one takes about half a second.
#pragma once

#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "worker/engines/speech/recognizer/speech_error.h"

struct ps_decoder_s;

namespace nuvaro::worker::speech {

class DecoderPool;

// A decoder lent out by the pool; it returns to the pool when dropped.
class PooledDecoder {
 public:
  PooledDecoder(PooledDecoder&& other) noexcept;
  PooledDecoder& operator=(PooledDecoder&&) = delete;
  ~PooledDecoder();

  ps_decoder_s* get() const { return decoder_->decoder; }

 private:
  friend class DecoderPool;
  // A loaded decoder and the channel means it started with: every analysis
  // starts from them, so what one recording taught the decoder's
  // normalisation does not colour the next.
  struct Loaded {
    ps_decoder_s* decoder = nullptr;
    std::vector<float> initialMeans;
  };
  PooledDecoder(DecoderPool* pool, std::string locale, Loaded* decoder)
      : pool_(pool), locale_(std::move(locale)), decoder_(decoder) {}
  DecoderPool* pool_;
  std::string locale_;
  Loaded* decoder_;
};

class DecoderPool {
 public:
  DecoderPool() = default;
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // An idle decoder of `locale`, or a newly loaded one when all are busy; one
  // analysis uses it at a time. Fails with decoderUnavailable when the locale
  // has no models or they do not load.
  std::expected<PooledDecoder, SpeechError> acquire(const std::string& locale);

  // The pool of the whole process, made on first use.
  static DecoderPool& shared();

 private:
  friend class PooledDecoder;
  void release(const std::string& locale, PooledDecoder::Loaded* decoder);

  std::mutex mutex_;
  std::map<std::string, std::vector<PooledDecoder::Loaded*>, std::less<>> idle_;
};

}  // namespace nuvaro::worker::speech
