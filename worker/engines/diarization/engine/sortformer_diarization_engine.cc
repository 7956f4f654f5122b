/*
 * Runs one stateful feed over successive pieces of a stream and turns its segments into speaker
 * turns. The fields are read and changed on the executor, but the diarization runs outside it
 * under a time limit. A call to `turns` therefore has three steps: claim the feed on the executor,
 * run it, then return to the executor to check that the memory is still the same and publish the
 * result.
 */
#include "worker/engines/diarization/engine/sortformer_diarization_engine.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "worker/engines/diarization/engine/within.h"

namespace nuvaro::worker {
namespace {

constexpr double kIdleLimit = 300;
constexpr double kSampleRate = 16000.0;

using Segments = std::vector<RawSegment>;

}  // namespace

std::expected<std::shared_ptr<SortformerDiarizationEngine>, DiarizerError> SortformerDiarizationEngine::load(
    const std::filesystem::path& directory, platform::Logger logger) {
  auto models = loadDiarizerModels(directory);
  if (!models) return std::unexpected(models.error());
  // Every diarizer of the engine shares the parameters read once here.
  FeedFactory makeFeed = [models = *models]() -> Feed {
    std::shared_ptr<Diarizer> diarizer;
    // If this fails, the pointer stays null and the feed reports processingFailed when called.
    // Copies of a feed share one diarizer, and so its state.
    if (auto made = Diarizer::make(models)) diarizer = std::move(*made);
    return [diarizer](std::span<const float> samples, DiarizationWindow window) -> std::expected<Segments, DiarizerError> {
      if (!diarizer) return std::unexpected(DiarizerError::processingFailed);
      return diarizer->diarize(samples, window);
    };
  };
  // A diarizer that cannot start here never would: refuse the folder now.
  if (!Diarizer::make(*models)) return std::unexpected(DiarizerError::processingFailed);
  return make(std::move(makeFeed), kIdleLimit, std::move(logger));
}

std::shared_ptr<SortformerDiarizationEngine> SortformerDiarizationEngine::make(FeedFactory makeFeed, double idleLimit,
                                                                               platform::Logger logger) {
  return std::shared_ptr<SortformerDiarizationEngine>(
      new SortformerDiarizationEngine(std::move(makeFeed), idleLimit, std::move(logger)));
}

SortformerDiarizationEngine::SortformerDiarizationEngine(FeedFactory makeFeed, double idleLimit, platform::Logger logger)
    : makeFeed_(std::move(makeFeed)), memory_(SpeakerMemory::fresh(idleLimit)), logger_(std::move(logger)) {}

std::vector<SpeakerTurn> SortformerDiarizationEngine::turns(std::span<const float> samples,
                                                            const SpeakerRequest& request, platform::Date now) {
  // What the work needs from the executor's state, copied so that later changes to the fields
  // cannot affect a running diarization.
  struct Job {
    Feed feed;
    std::string memoryID;
    double lower = 0;
    double duration = 0;
    platform::UUID token;
  };
  const double duration = static_cast<double>(samples.size()) / kSampleRate;
  std::optional<Job> job = executor_
                               .submit([&]() -> std::optional<Job> {
                                 // While a feed runs, a request for turns leaves without touching
                                 // the memory, so its segment is not recorded as seen. A request
                                 // that wants no turns is still admitted, because it may reveal a
                                 // new stream or an idle gap.
                                 if (!request.shouldDiarize || runningFeed_) {
                                   if (!request.shouldDiarize) {
                                     if (auto reason = memory_.admit(request, now)) forget(*reason);
                                   }
                                   return std::nullopt;
                                 }
                                 if (auto reason = memory_.admit(request, now)) forget(*reason);
                                 // A missing feed means a new time line, so the position restarts
                                 // at 0 with it.
                                 if (!feed_) {
                                   feed_ = makeFeed_();
                                   streamed_ = 0;
                                 }
                                 Job made{*feed_, memory_.id, streamed_, duration, platform::UUID::random()};
                                 runningFeed_ = made.token;
                                 return made;
                               })
                               .get();
  if (!job) return {};

  // The feed counts time from its own first sample: after 12 s already streamed, a 4 s piece has
  // the window 12 to 16.
  const DiarizationWindow window{job->lower, job->lower + duration};
  // 3 s of audio gets 2 s, as half would be 1.5; 10 s gets 5 s.
  const auto limit = std::chrono::duration<double>(std::max(2.0, duration * 0.5));
  // The work may outlive this call after a time-out, so it owns its samples.
  auto owned = std::make_shared<const std::vector<float>>(samples.begin(), samples.end());
  std::weak_ptr<SortformerDiarizationEngine> weak = weak_from_this();
  const Outcome<Segments> outcome = within<Segments>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(limit),
      [feed = job->feed, owned, window, weak, token = job->token]() -> std::optional<Segments> {
        auto segments = feed(*owned, window);
        // Posted from the work itself, so that after a time-out the feed is released when it
        // really ends. The weak pointer lets the engine go in the meantime.
        if (auto engine = weak.lock()) engine->executor_.async([engine, token] { engine->finishFeed(token); });
        if (!segments) return std::nullopt;
        return std::move(*segments);
      });

  return executor_
      .submit([&]() -> std::vector<SpeakerTurn> {
        // After a time-out the feed is still busy, so `runningFeed_` stays set and further
        // requests for turns come back empty until the work ends.
        if (outcome.kind != Outcome<Segments>::Kind::timedOut) finishFeed(job->token);
        // The id changes with each reset. A different one means the memory was forgotten during
        // the work, so these speaker numbers no longer belong to it, and `streamed_` must not be
        // moved.
        if (memory_.id != job->memoryID) return {};
        if (outcome.kind != Outcome<Segments>::Kind::done) {
          forgetMemory(outcome.kind == Outcome<Segments>::Kind::timedOut ? ForgetReason::timeout : ForgetReason::failure);
          return {};
        }
        // Advances on success alone; the failure paths above drop the feed and return to 0.
        streamed_ = job->lower + duration;
        std::vector<SpeakerTurn> turns;
        for (const RawSegment& segment : *outcome.value) {
          // Clips to the window and shifts to the piece's start: with window 12 to 16, a segment
          // 11.92 to 13.2 becomes 0 to 1.2.
          const double start = segment.start <= window.lower ? window.lower : segment.start;
          const double end = std::min(window.upper, segment.end);
          if (end > start) {
            turns.push_back(SpeakerTurn{start - window.lower, end - window.lower, job->memoryID, segment.speaker});
          }
        }
        std::stable_sort(turns.begin(), turns.end(),
                         [](const SpeakerTurn& a, const SpeakerTurn& b) { return a.startOffset < b.startOffset; });
        return turns;
      })
      .get();
}

void SortformerDiarizationEngine::forgetMemory(ForgetReason reason) {
  auto work = [this, reason] {
    memory_.reset();
    forget(reason);
  };
  // Submitting and waiting from the executor's own thread would wait for itself, so there the work
  // runs directly.
  if (executor_.isCurrent()) {
    work();
  } else {
    executor_.submit(work).get();
  }
}

void SortformerDiarizationEngine::forgetIfIdle(platform::Date now) {
  executor_
      .submit([this, now] {
        if (memory_.lastAt && now - *memory_.lastAt >= memory_.idleLimit) forgetMemory(ForgetReason::idle);
      })
      .get();
}

SpeakerMemory SortformerDiarizationEngine::memory() {
  return executor_.submit([this] { return memory_; }).get();
}

// Drops the feed but not `runningFeed_`; a running job holds its own copy and keeps the diarizer
// alive until it ends.
void SortformerDiarizationEngine::forget(ForgetReason reason) {
  logger_.info("speaker memory forgotten reason=" + std::string(platform::rawValue(kForgetReasonRawValues, reason)));
  feed_.reset();
  streamed_ = 0;
}

void SortformerDiarizationEngine::finishFeed(platform::UUID token) {
  // The token may arrive twice, or after another job has started; a stale one must not release
  // that job's claim.
  if (runningFeed_ == token) runningFeed_.reset();
}

}  // namespace nuvaro::worker
