// The live previews of one connection: a live transcriber per preview id,
// started by its first audio, fed in order and ended by the host, with every
// text passed back under its id, and all preview audio dropped while a batch
// transcription of the connection runs.
#pragma once

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/log/logger.h"
#include "platform/tasks/serial_executor.h"
#include "worker/engines/speech/preview/speech_transcriber_preview.h"
#include "worker/engines/speech/transcription/transcription_engine.h"
#include "worker/engines/speech/transcription/transcription_engine_slot.h"

namespace nuvaro::worker {

class PreviewStreams {
 public:
  // Receives one preview's whole text so far; callable from any thread.
  using TextCallback = std::function<void(const std::string& text)>;

  // A started live transcriber, as the streams see it.
  struct Handle {
    // Feeds samples (mono float, 16 kHz); fails when they cannot be fed.
    std::function<std::expected<void, TranscriptionFailure>(std::span<const float> samples)> append;
    // Ends the live transcriber.
    std::function<void()> end;
  };

  // Starts a live transcriber for a preview id that reports to the callback;
  // may block while it loads. Runs away from the streams' executor.
  using Make = std::function<std::expected<Handle, TranscriptionFailure>(const std::string& id, TextCallback onText)>;
  // Receives every preview text with its id; callable from any thread.
  using OnText = std::function<void(const std::string& id, const std::string& text)>;

  // No previews, no batch running. `log` takes the "Preview" lines.
  PreviewStreams(Make make, OnText onText, platform::Logger log = platform::Logger(platform::kCategoryPreview));
  // Running previews are released without waiting; call endAll first to end them.
  ~PreviewStreams() = default;
  PreviewStreams(const PreviewStreams&) = delete;
  PreviewStreams& operator=(const PreviewStreams&) = delete;

  // Streams whose live transcribers are speech previews in the locale of the
  // language loaded in `slot` when each starts ("preview unavailable" when it
  // has none).
  // A preview waiting for a free recogniser keeps at most `maxWaitingSamples`
  // of its audio, then fails.
  static std::unique_ptr<PreviewStreams> speechTranscriber(
      std::shared_ptr<TranscriptionEngineSlot> slot, OnText onText,
      platform::Logger log = platform::Logger(platform::kCategoryPreview),
      std::size_t maxWaitingSamples = SpeechTranscriberPreview::kDefaultWaitingSamples);

  // A batch transcription of the connection starts: preview audio is dropped
  // until as many ends have followed.
  void beginTranscription();
  // A batch transcription ended; never counts below none.
  void endTranscription();

  // Feeds `samples` to the preview `id`, starting it on its first audio, and
  // returns once they were fed, dropped or failed. Never fails: a preview
  // that cannot start or be fed is closed and logged.
  void append(const std::string& id, std::vector<float> samples);

  // Closes `id`, open or not, so later audio for it is dropped, and ends its
  // live transcriber; no text of it is passed on once this returns.
  void end(const std::string& id);

  // Ends every open preview, one after another.
  void endAll();

  // Closed ids kept: audio for any of them is dropped.
  static constexpr std::size_t kClosedIDsKept = 64;

 private:
  class StartTask;
  // The ids whose texts may still reach `onText`, shared with the threads
  // that deliver them.
  class OpenIDs {
   public:
    void insert(const std::string& id);
    void erase(const std::string& id);
    bool contains(const std::string& id) const;

   private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> ids_;
  };
  using Done = std::move_only_function<void()>;

  // Runs `operation` on the executor and waits until it calls its completion.
  void runToCompletion(std::move_only_function<void(Done)> operation);
  // On the executor: waits elsewhere for `work`, then resumes here with its result.
  template <class T>
  void awaitWork(std::move_only_function<T()> work, std::move_only_function<void(T)> resume);
  void awaitStart(const std::shared_ptr<StartTask>& task, std::move_only_function<void(std::optional<Handle>)> resume);

  void appendHere(const std::string& id, std::vector<float> samples, Done done);
  void endTask(std::shared_ptr<StartTask> task, Done done);
  void endEach(std::vector<std::string> ids, std::size_t next, Done done);
  std::shared_ptr<StartTask> openPreview(const std::string& id);
  std::shared_ptr<StartTask> closePreview(const std::string& id);
  bool isClosed(const std::string& id) const;

  Make make_;
  OnText onText_;
  std::map<std::string, std::shared_ptr<StartTask>, std::less<>> open_;
  std::shared_ptr<OpenIDs> openIDs_ = std::make_shared<OpenIDs>();
  std::deque<std::string> closed_;  // oldest first
  int transcribing_ = 0;
  platform::Logger log_;
  // Last, so that it stops before the fields its closures use are destroyed.
  platform::SerialExecutor executor_;
};

}  // namespace nuvaro::worker
