#include "worker/engines/speech/recognizer/decoder_pool.h"

#include <pocketsphinx.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>

#include <malloc.h>

#include <algorithm>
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

// A caller's place in line: granted when it may have a decoder, used once
// its holder waits on it, abandoned when it gives up.
struct DecoderTicket::Turn {
  bool granted = false;
  bool used = false;
  bool abandoned = false;
};

DecoderTicket::DecoderTicket(DecoderTicket&& other) noexcept
    : pool_(other.pool_), locale_(std::move(other.locale_)), turn_(std::move(other.turn_)) {}

DecoderTicket::~DecoderTicket() {
  if (turn_) pool_->abandon(locale_, turn_);
}

std::expected<PooledDecoder, SpeechError> DecoderTicket::wait() { return pool_->lend(locale_, turn_); }

void DecoderTicket::abandon() { pool_->abandon(locale_, turn_); }

DecoderPool::DecoderPool(Limits limits) : limits_(limits) {}

DecoderPool::~DecoderPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  std::vector<PooledDecoder::Loaded*> idle;
  for (auto& [locale, line] : lines_) {
    for (const Idle& entry : line.idle) idle.push_back(entry.decoder);
  }
  retire(std::move(idle));
}

namespace {

struct ProcessLimits {
  std::mutex mutex;
  bool taken = false;  // a pool was made with them: they no longer change
  DecoderPool::Limits batch;
  DecoderPool::Limits previews;
};

ProcessLimits& processLimits() {
  static ProcessLimits limits;
  return limits;
}

DecoderPool::Limits takeProcessLimits(DecoderPool::Limits ProcessLimits::*which) {
  ProcessLimits& limits = processLimits();
  std::lock_guard lock(limits.mutex);
  limits.taken = true;
  return limits.*which;
}

}  // namespace

void DecoderPool::setProcessLimits(Limits batch, Limits previews) {
  ProcessLimits& limits = processLimits();
  std::lock_guard lock(limits.mutex);
  if (limits.taken) return;
  limits.batch = batch;
  limits.previews = previews;
}

DecoderPool& DecoderPool::shared() {
  static DecoderPool pool(takeProcessLimits(&ProcessLimits::batch));
  return pool;
}

DecoderPool& DecoderPool::previews() {
  static DecoderPool pool(takeProcessLimits(&ProcessLimits::previews));
  return pool;
}

std::expected<DecoderTicket, SpeechError> DecoderPool::reserve(const std::string& locale) {
  if (!modelFiles(locale) || !modelFilesInstalled(locale)) {
    return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "no recogniser models for " + locale});
  }
  auto turn = std::make_shared<DecoderTicket::Turn>();
  {
    std::lock_guard lock(mutex_);
    Line& line = lines_[locale];
    line.waiting.push_back(turn);
    grantWaiting(line);
  }
  return DecoderTicket(this, locale, std::move(turn));
}

std::expected<PooledDecoder, SpeechError> DecoderPool::acquire(const std::string& locale) {
  auto ticket = reserve(locale);
  if (!ticket) return std::unexpected(ticket.error());
  return ticket->wait();
}

platform::AdmissionGate& DecoderPool::gate(const std::string& locale) {
  std::lock_guard lock(mutex_);
  auto& gate = gates_[locale];
  if (!gate) gate = std::make_unique<platform::AdmissionGate>(limits_.concurrent);
  return *gate;
}

std::size_t DecoderPool::loadedCount(const std::string& locale) {
  std::lock_guard lock(mutex_);
  const auto found = lines_.find(locale);
  return found == lines_.end() ? 0 : found->second.loaded;
}

void DecoderPool::grantWaiting(Line& line) {
  bool granted = false;
  while (!line.waiting.empty() && line.lent < std::max<std::size_t>(limits_.concurrent, 1)) {
    std::shared_ptr<DecoderTicket::Turn> turn = std::move(line.waiting.front());
    line.waiting.pop_front();
    if (turn->abandoned) continue;
    turn->granted = true;
    ++line.lent;
    granted = true;
  }
  if (granted) changed_.notify_all();
}

void DecoderPool::giveBack(Line& line) {
  --line.lent;
  grantWaiting(line);
}

std::expected<PooledDecoder, SpeechError> DecoderPool::lend(const std::string& locale,
                                                            const std::shared_ptr<DecoderTicket::Turn>& turn) {
  std::unique_lock lock(mutex_);
  Line& line = lines_[locale];
  turn->used = true;
  changed_.wait(lock, [&] { return turn->granted || turn->abandoned; });
  if (turn->abandoned) {
    if (turn->granted) giveBack(line);
    turn->granted = false;
    return std::unexpected(SpeechError{SpeechErrorCode::analysisFailed, "the analysis stopped before it began"});
  }
  if (!line.idle.empty()) {
    PooledDecoder::Loaded* loaded = line.idle.back().decoder;  // the most recently used
    line.idle.pop_back();
    return PooledDecoder(this, locale, loaded);
  }
  lock.unlock();

  // Loaded outside the pool's lock: other analyses keep taking idle decoders meanwhile.
  auto load = [&]() -> std::expected<PooledDecoder::Loaded*, SpeechError> {
    auto files = modelFiles(locale);
    if (!files) return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "no recogniser models for " + locale});
    std::lock_guard creating(decoderCreation());
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", files->acousticModel.c_str(), "-lm",
                                   files->languageModel.c_str(), "-dict", files->dictionary.c_str(), nullptr);
    if (!config) return std::unexpected(SpeechError{SpeechErrorCode::decoderUnavailable, "bad recogniser configuration"});
    ps_decoder_t* decoder = ps_init(config);
    cmd_ln_free_r(config);  // the decoder holds its own reference
    if (!decoder) {
      return std::unexpected(
          SpeechError{SpeechErrorCode::decoderUnavailable, "the recogniser models for " + locale + " do not load"});
    }
    cmn_t* cmn = normalisation(decoder);
    auto* loaded = new PooledDecoder::Loaded{decoder, std::vector<float>(static_cast<std::size_t>(cmn->veclen))};
    cmn_live_get(cmn, loaded->initialMeans.data());
    restartNormalisation(decoder, loaded->initialMeans);
    return loaded;
  }();

  lock.lock();
  if (!load) {
    giveBack(line);
    return std::unexpected(load.error());
  }
  ++line.loaded;
  return PooledDecoder(this, locale, *load);
}

void DecoderPool::abandon(const std::string& locale, const std::shared_ptr<DecoderTicket::Turn>& turn) {
  {
    std::lock_guard lock(mutex_);
    if (turn->abandoned) return;
    turn->abandoned = true;
    if (turn->granted && !turn->used) {
      turn->granted = false;
      giveBack(lines_[locale]);
    }
  }
  changed_.notify_all();
}

void DecoderPool::release(const std::string& locale, PooledDecoder::Loaded* decoder) {
  restartNormalisation(decoder->decoder, decoder->initialMeans);
  std::vector<PooledDecoder::Loaded*> surplus;
  {
    std::lock_guard lock(mutex_);
    Line& line = lines_[locale];
    line.idle.push_back({decoder, std::chrono::steady_clock::now()});
    giveBack(line);
    while (line.idle.size() > limits_.idleKept) {
      surplus.push_back(line.idle.front().decoder);
      line.idle.erase(line.idle.begin());
      --line.loaded;
    }
    if (!sweeper_.joinable() && !line.idle.empty()) sweeper_ = std::thread([this] { sweepIdle(); });
  }
  changed_.notify_all();
  retire(std::move(surplus));
}

void DecoderPool::retire(std::vector<PooledDecoder::Loaded*> decoders) {
  if (decoders.empty()) return;
  {
    std::lock_guard creating(decoderCreation());
    for (PooledDecoder::Loaded* loaded : decoders) {
      ps_free(loaded->decoder);
      delete loaded;
    }
  }
  // A decoder is many blocks of every size: hand the freed pages back to the
  // system, so that the process shrinks once its previews have gone.
  malloc_trim(0);
}

// Frees each idle decoder once it has been idle for the lifetime, until the
// pool stops.
void DecoderPool::sweepIdle() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::time_point> next;
    std::vector<PooledDecoder::Loaded*> expired;
    for (auto& [locale, line] : lines_) {
      while (!line.idle.empty() && line.idle.front().since + limits_.idleLifetime <= now) {
        expired.push_back(line.idle.front().decoder);
        line.idle.erase(line.idle.begin());
        --line.loaded;
      }
      if (!line.idle.empty()) {
        const auto due = line.idle.front().since + limits_.idleLifetime;
        if (!next || due < *next) next = due;
      }
    }
    if (!expired.empty()) {
      lock.unlock();
      retire(std::move(expired));
      lock.lock();
      continue;
    }
    if (next) {
      changed_.wait_until(lock, *next);
    } else {
      changed_.wait(lock);
    }
  }
}

}  // namespace nuvaro::worker::speech
