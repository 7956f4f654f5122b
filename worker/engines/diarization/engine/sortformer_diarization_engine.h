// The diarization engine: one streaming diarizer that follows one audio
// stream across its segments, under a speaker memory that says when speaker
// numbers stop being comparable.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/log/logger.h"
#include "platform/tasks/serial_executor.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "worker/engines/diarization/diarizer/diarizer.h"
#include "worker/engines/diarization/engine/speaker_memory.h"
#include "worker/protocol/audio.h"
#include "worker/protocol/transcription.h"

namespace nuvaro::worker {

class SortformerDiarizationEngine : public std::enable_shared_from_this<SortformerDiarizationEngine> {
 public:
  // Diarizes samples on the feed's own time line; called from any thread,
  // one call at a time.
  using Feed = std::function<std::expected<std::vector<RawSegment>, DiarizerError>(std::span<const float>,
                                                                                   DiarizationWindow)>;
  using FeedFactory = std::function<Feed()>;

  // An engine over the diarizer parameters in `directory`; fails when they
  // are missing or unusable.
  static std::expected<std::shared_ptr<SortformerDiarizationEngine>, DiarizerError> load(
      const std::filesystem::path& directory, platform::Logger logger = platform::Logger(platform::kCategoryDiarization));

  // An engine whose feeds come from `makeFeed`, with a fresh memory.
  static std::shared_ptr<SortformerDiarizationEngine> make(
      FeedFactory makeFeed, double idleLimit,
      platform::Logger logger = platform::Logger(platform::kCategoryDiarization));

  SortformerDiarizationEngine(const SortformerDiarizationEngine&) = delete;
  SortformerDiarizationEngine& operator=(const SortformerDiarizationEngine&) = delete;

  // The speaker turns of `samples`, offsets from their first sample, under the
  // memory's id. Empty when the request does not ask for turns, while another
  // diarization runs, and when the diarization fails, times out (after
  // max(2 s, half the audio)) or its memory was forgotten meanwhile.
  std::vector<SpeakerTurn> turns(std::span<const float> samples, const SpeakerRequest& request, platform::Date now);

  // Resets the memory and drops the diarizer, logging `reason`.
  void forgetMemory(ForgetReason reason);

  // Forgets for reason idle when the memory was last used at least its idle
  // limit before `now`.
  void forgetIfIdle(platform::Date now);

  // A copy of the memory as it is now.
  SpeakerMemory memory();

 private:
  SortformerDiarizationEngine(FeedFactory makeFeed, double idleLimit, platform::Logger logger);
  void forget(ForgetReason reason);
  void finishFeed(platform::UUID token);

  FeedFactory makeFeed_;
  SpeakerMemory memory_;
  std::optional<Feed> feed_;
  std::optional<platform::UUID> runningFeed_;
  double streamed_ = 0;
  platform::Logger logger_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
