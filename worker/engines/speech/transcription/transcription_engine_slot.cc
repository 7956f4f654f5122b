/*
 * Serves transcriptions from the loaded engine while model and language changes are applied one at
 * a time in the order they arrive. The engine, the loaded and wanted configurations and the queue
 * are touched only on the serial executor, so they need no lock. A change updates the wanted
 * configuration as it is queued, and the loaded one only after its engine has loaded and warmed up
 * on the shared pool. Comparing the two tells whether a change is still needed or has been
 * overtaken. The blocking calls wrap the asynchronous ones and wait for their outcome.
 */
#include "worker/engines/speech/transcription/transcription_engine_slot.h"

#include <future>
#include <memory>
#include <vector>

#include "platform/tasks/thread_pool.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"
#include "worker/protocol/enrichment.h"

namespace nuvaro::worker {
namespace {

using LoadResult = std::expected<std::shared_ptr<TranscriptionEngine>, ModelLoadFailure>;

constexpr std::size_t kWarmUpSamples = 16000;  // one second of silence

}  // namespace

// Works on a copy and replaces one half only: a model change on {A, "ja"} keeps "ja", and a
// language change keeps A.
TranscriptionEngineSlot::Target TranscriptionEngineSlot::Change::applied(Target target) const {
  if (isModel) {
    target.model = model;
  } else {
    target.language = language;
  }
  return target;
}

// `wanted_` is copied from `current_`, which relies on `current_` being declared first.
TranscriptionEngineSlot::TranscriptionEngineSlot(std::shared_ptr<TranscriptionEngine> initial, Loader loader)
    : engine_(std::move(initial)),
      current_{std::nullopt, std::string(LanguageCode::japanese)},
      wanted_(current_),
      loader_(std::move(loader)) {}

std::string TranscriptionEngineSlot::language() {
  return executor_.submit([this] { return current_.language; }).get();
}

TranscriptionOutcome TranscriptionEngineSlot::transcribe(std::span<const float> samples) {
  // Only the pointer is fetched on the executor; the transcription runs on the calling thread. The
  // shared copy keeps the engine alive if a change replaces it meanwhile.
  std::shared_ptr<TranscriptionEngine> engine = executor_.submit([this] { return engine_; }).get();
  return engine->transcribeInTurn(samples);
}

std::optional<TranscriptionEngineSlot::Admission> TranscriptionEngineSlot::admit(
    std::move_only_function<void(Admission)> later) {
  std::shared_ptr<TranscriptionEngine> engine = executor_.submit([this] { return engine_; }).get();
  // The callback holds its own reference to the engine, so a caller that waits gets the engine
  // whose line it stood in, even if the slot has since switched. If a pass comes back at once, the
  // callback goes unused.
  auto pass = engine->admit([engine, later = std::move(later)](TranscriptionPass given) mutable {
    later(Admission{std::move(engine), std::move(given)});
  });
  if (!pass) return std::nullopt;
  return Admission{std::move(engine), std::move(*pass)};
}

template <class Start>
TranscriptionEngineSlot::Outcome TranscriptionEngineSlot::waited(Start start) {
  // Shared, so that the promise outlives the completion that sets it.
  auto outcome = std::make_shared<std::promise<Outcome>>();
  std::future<Outcome> result = outcome->get_future();
  start([outcome](Outcome given) { outcome->set_value(given); });
  return result.get();
}

std::expected<void, ModelLoadFailure> TranscriptionEngineSlot::use(const TranscriptionModelChoice& choice) {
  // Capturing by reference is fine here, as `waited` calls the lambda before it returns and the
  // asynchronous form copies what it queues.
  return waited([&](Done done) { use(choice, std::move(done)); });
}

std::expected<void, ModelLoadFailure> TranscriptionEngineSlot::useLanguage(std::string_view languageCode) {
  return waited([&](Done done) { useLanguage(languageCode, std::move(done)); });
}

void TranscriptionEngineSlot::use(const TranscriptionModelChoice& choice, Done done) {
  if (choice.runtime == "system") return enqueue(Change{true, std::nullopt, {}}, std::move(done));
  enqueue(Change{true, choice, {}}, std::move(done));
}

void TranscriptionEngineSlot::useLanguage(std::string_view languageCode, Done done) {
  // Checked before queueing, so that a code without a locale never becomes part of the wanted
  // configuration.
  if (!SpeechTranscriberEngine::localeFor(languageCode)) return done(std::unexpected(ModelLoadFailure::loadFailed));
  enqueue(Change{false, std::nullopt, std::string(languageCode)}, std::move(done));
}

void TranscriptionEngineSlot::enqueue(Change change, Done done) {
  executor_.async([this, change = std::move(change), done = std::move(done)]() mutable {
    // Updated before the change gets its turn, so that older changes still waiting can see they
    // were overtaken. With A and then B queued, the wanted model is B by the time A is examined.
    wanted_ = change.applied(wanted_);
    pending_.push_back(Pending{std::move(change), std::move(done)});
    applyNext();
  });
}

void TranscriptionEngineSlot::applyNext() {
  // Does nothing while a load is under way; the completion of that load calls this again, so
  // nothing queued meanwhile is forgotten.
  while (!applying_ && !pending_.empty()) {
    const Change& change = pending_.front().change;
    // A later change of the same kind was enqueued since: this one is moot.
    if (change.applied(wanted_) != wanted_) {
      finish(std::unexpected(ModelLoadFailure::superseded));
      continue;
    }
    // Built on what is loaded, not on what is wanted, so a model that failed to load is not tried
    // again by a later language change.
    Target target = change.applied(current_);
    if (target == current_) {
      finish({});
      continue;
    }

    applying_ = true;
    // The load and the warm-up run elsewhere, so the slot keeps serving
    // transcriptions and new changes meanwhile.
    executor_.awaitElsewhere<LoadResult>(
        [loader = loader_, target](std::move_only_function<void(LoadResult)> done) mutable {
          // The task takes copies of the loader and the target, so it reads no field of the slot
          // from a pool thread.
          platform::sharedThreadPool().post([loader = std::move(loader), target, done = std::move(done)]() mutable {
            LoadResult loaded = loader(target.model, target.language);
            if (loaded) {
              const std::vector<float> silence(kWarmUpSamples, 0.0f);
              // Only success counts here; the texts are ignored. An engine that fails on silence
              // is dropped before it can serve anyone.
              if (!(*loaded)->transcribe(silence)) loaded = std::unexpected(ModelLoadFailure::loadFailed);
            } else {
              loaded = std::unexpected(ModelLoadFailure::loadFailed);
            }
            done(std::move(loaded));
          });
        },
        [this, target](LoadResult loaded) {
          applying_ = false;
          // The change is still at the front, since only `finish` removes it, and adding to the
          // back of a deque leaves references to its elements valid.
          const Change& change = pending_.front().change;
          if (!loaded) {
            finish(std::unexpected(loaded.error()));
          } else if (change.applied(wanted_) != wanted_) {
            finish(std::unexpected(ModelLoadFailure::superseded));
          } else {
            engine_ = std::move(*loaded);
            current_ = target;
            finish({});
          }
          applyNext();
        });
    return;
  }
}

void TranscriptionEngineSlot::finish(Outcome outcome) {
  // Taken off the queue before its callback runs, so the queue is already consistent by then.
  // References to the front change are invalid after this.
  Pending done = std::move(pending_.front());
  pending_.pop_front();
  done.done(outcome);
}

}  // namespace nuvaro::worker
