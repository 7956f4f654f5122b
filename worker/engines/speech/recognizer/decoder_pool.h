// Loaded pocketsphinx decoders lent out per locale, since loading one takes
// about half a second: at most a few lent at once, callers beyond that
// waiting in line, and a few idle ones kept for a while, then freed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tasks/admission_gate.h"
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

// A place in a locale's line for a decoder, taken in the order of `reserve`.
// Dropped without `wait`, it gives its place up.
class DecoderTicket {
 public:
  DecoderTicket(DecoderTicket&& other) noexcept;
  DecoderTicket& operator=(DecoderTicket&&) = delete;
  ~DecoderTicket();

  // Waits for this ticket's turn, then lends an idle decoder or loads one.
  // Fails with decoderUnavailable when the models do not load, and with
  // analysisFailed when `abandon` was called first. Call it once.
  std::expected<PooledDecoder, SpeechError> wait();

  // From any thread: a `wait` still waiting (or yet to come) gives up.
  void abandon();

 private:
  friend class DecoderPool;
  struct Turn;
  DecoderTicket(DecoderPool* pool, std::string locale, std::shared_ptr<Turn> turn)
      : pool_(pool), locale_(std::move(locale)), turn_(std::move(turn)) {}
  DecoderPool* pool_;
  std::string locale_;
  std::shared_ptr<Turn> turn_;
};

class DecoderPool {
 public:
  struct Limits {
    // Decoders of one locale lent at once; later callers wait their turn.
    std::size_t concurrent = 4;
    // Idle decoders of one locale kept; the longest idle go first.
    std::size_t idleKept = 1;
    // An idle decoder unused this long is freed.
    std::chrono::milliseconds idleLifetime = std::chrono::seconds(30);
  };

  explicit DecoderPool(Limits limits);
  DecoderPool() : DecoderPool(Limits{}) {}
  // Frees the idle decoders; every decoder lent must have come back.
  ~DecoderPool();
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // A place in line for a decoder of `locale`. Fails with
  // decoderUnavailable at once when the locale has no models installed.
  std::expected<DecoderTicket, SpeechError> reserve(const std::string& locale);

  // Reserves and waits: a decoder of `locale` that one analysis uses at a time.
  std::expected<PooledDecoder, SpeechError> acquire(const std::string& locale);

  // The line in front of the pool for callers that would rather not hold a
  // thread while they wait for a decoder of `locale`: it lets as many
  // through at once as the pool lends, so a caller let through finds its
  // decoder (unless callers that skip the line hold them).
  platform::AdmissionGate& gate(const std::string& locale);

  const Limits& limits() const { return limits_; }

  // Decoders of `locale` loaded now, lent or idle.
  std::size_t loadedCount(const std::string& locale);

  // The limits that `shared()` and `previews()` are made with: the
  // program's own, set once at start-up before either is first used; later
  // calls change nothing. Without a call, the defaults.
  static void setProcessLimits(Limits batch, Limits previews);

  // The pool of batch transcriptions in the whole process, made on first use.
  static DecoderPool& shared();
  // The pool of live previews in the whole process, apart from the batch
  // one so that open previews never hold up a batch transcription.
  static DecoderPool& previews();

 private:
  friend class PooledDecoder;
  friend class DecoderTicket;
  struct Idle {
    PooledDecoder::Loaded* decoder;
    std::chrono::steady_clock::time_point since;
  };
  struct Line {
    std::size_t lent = 0;  // turns granted and not given back
    std::size_t loaded = 0;
    std::deque<std::shared_ptr<DecoderTicket::Turn>> waiting;
    std::vector<Idle> idle;  // oldest first
  };

  // Under the mutex: grants the turns at the front of the line while there is room.
  void grantWaiting(Line& line);
  // Under the mutex: gives back one granted turn.
  void giveBack(Line& line);
  std::expected<PooledDecoder, SpeechError> lend(const std::string& locale, const std::shared_ptr<DecoderTicket::Turn>& turn);
  void release(const std::string& locale, PooledDecoder::Loaded* decoder);
  void abandon(const std::string& locale, const std::shared_ptr<DecoderTicket::Turn>& turn);
  void retire(std::vector<PooledDecoder::Loaded*> decoders);
  void sweepIdle();

  const Limits limits_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Line, std::less<>> lines_;
  std::map<std::string, std::unique_ptr<platform::AdmissionGate>, std::less<>> gates_;
  bool stopping_ = false;
  std::thread sweeper_;  // started with the first idle decoder
};

}  // namespace nuvaro::worker::speech
