/*
 * Feeds samples to one live preview for each id and passes its text on while the id is open. The
 * first append() for an id starts its preview; making, feeding and ending it run on the shared
 * thread pool, while the maps and counts are handled in work given to the executor. The public
 * calls block until their chain of continuations has run Done. Samples that arrive during a
 * transcription are dropped, and an ended or failed id is remembered so that late samples do not
 * open it again.
 */
#include "worker/engines/speech/preview/preview_streams.h"

#include <algorithm>
#include <future>

#include "platform/tasks/thread_pool.h"
#include "worker/engines/speech/preview/speech_transcriber_preview.h"
#include "worker/engines/speech/transcription/speech_transcriber_engine.h"

namespace nuvaro::worker {

// The start of one preview: yields its handle, or none when it failed, to
// every waiter, whenever each comes.
class PreviewStreams::StartTask {
 public:
  // Called once for each start. The waiters are taken out under the lock but run after it is
  // released, because a waiter may run code that comes back to this task.
  void complete(std::optional<Handle> handle) {
    std::vector<std::move_only_function<void(std::optional<Handle>)>> waiters;
    {
      std::lock_guard lock(mutex_);
      result_ = handle;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter(handle);
  }

  // Calls `waiter` with the result once there is one (at once when there is).
  void whenDone(std::move_only_function<void(std::optional<Handle>)> waiter) {
    std::optional<Handle> result;
    {
      std::lock_guard lock(mutex_);
      // Test and push share one lock with complete(), so a waiter is either in the list it takes
      // or sees the result; none is missed between the two.
      if (!result_) {
        waiters_.push_back(std::move(waiter));
        return;
      }
      result = *result_;
    }
    waiter(std::move(result));
  }

 private:
  std::mutex mutex_;
  // The outer optional is empty until the start is over; the inner one is empty when the start
  // failed.
  std::optional<std::optional<Handle>> result_;
  std::vector<std::move_only_function<void(std::optional<Handle>)>> waiters_;
};

void PreviewStreams::OpenIDs::insert(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.insert(id);
}

void PreviewStreams::OpenIDs::erase(const std::string& id) {
  std::lock_guard lock(mutex_);
  ids_.erase(id);
}

// Has a lock of its own because text callbacks ask from whichever thread the text comes on,
// outside the executor.
bool PreviewStreams::OpenIDs::contains(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

PreviewStreams::PreviewStreams(Make make, OnText onText, platform::Logger log)
    : make_(std::move(make)), onText_(std::move(onText)), log_(std::move(log)) {}

std::unique_ptr<PreviewStreams> PreviewStreams::speechTranscriber(std::shared_ptr<TranscriptionEngineSlot> slot, OnText onText,
                                                                  platform::Logger log, std::size_t maxWaitingSamples) {
  Make make = [slot = std::move(slot), maxWaitingSamples](const std::string&,
                                                          TextCallback onText) -> std::expected<Handle, TranscriptionFailure> {
    // Read when a preview starts, not when this factory is made, so a later change of the slot's
    // language applies to the next preview.
    const std::optional<std::string> locale = SpeechTranscriberEngine::localeFor(slot->language());
    if (!locale) return std::unexpected(WorkerError::transcriptionFailed("preview unavailable"));
    auto made = SpeechTranscriberPreview::make(*locale, std::move(onText), maxWaitingSamples);
    if (!made) return std::unexpected(made.error());
    // Shared by both closures of the handle, so the preview lives as long as either of them does.
    std::shared_ptr<SpeechTranscriberPreview> preview = std::move(*made);
    return Handle{
        [preview](std::span<const float> samples) -> std::expected<void, TranscriptionFailure> {
          if (auto fed = preview->append(samples); !fed) return std::unexpected(fed.error());
          return {};
        },
        [preview] { preview->end(); },
    };
  };
  return std::make_unique<PreviewStreams>(std::move(make), std::move(onText), std::move(log));
}

void PreviewStreams::beginTranscription() {
  // Waits for the count to change, so that samples appended after this returns are already
  // dropped. It is a count, so with two transcriptions begun and one ended, previews still pause.
  executor_.submit([this] { ++transcribing_; }).get();
}

void PreviewStreams::endTranscription() {
  // Stops at 0: at -1 after a stray end, the next begin would only bring it back to 0 and previews
  // would run during that transcription.
  executor_.submit([this] { transcribing_ = std::max(0, transcribing_ - 1); }).get();
}

void PreviewStreams::append(const std::string& id, std::vector<float> samples) {
  runToCompletion([this, id, samples = std::move(samples)](Done done) mutable { appendHere(id, std::move(samples), std::move(done)); });
}

void PreviewStreams::end(const std::string& id) {
  runToCompletion([this, id](Done done) { endTask(closePreview(id), std::move(done)); });
}

void PreviewStreams::endAll() {
  runToCompletion([this](Done done) {
    // The ids are copied first, because closing each preview erases it from open_.
    std::vector<std::string> ids;
    for (const auto& entry : open_) ids.push_back(entry.first);
    endEach(std::move(ids), 0, std::move(done));
  });
}

// The operation must call its Done exactly once on every path: a second call would make set_value
// throw.
void PreviewStreams::runToCompletion(std::move_only_function<void(Done)> operation) {
  // Both are owned by the closures, not by this frame, which may end as soon
  // as the completion has run.
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> waited = finished->get_future();
  executor_.async([operation = std::move(operation), finished]() mutable { operation([finished] { finished->set_value(); }); });
  waited.wait();
}

template <class T>
void PreviewStreams::awaitWork(std::move_only_function<T()> work, std::move_only_function<void(T)> resume) {
  // The work runs on a pool thread, so slow recogniser calls do not hold up the executor; the
  // result reaches `resume` through it.
  executor_.awaitElsewhere<T>(
      [work = std::move(work)](std::move_only_function<void(T)> completion) mutable {
        platform::sharedThreadPool().post(
            [work = std::move(work), completion = std::move(completion)]() mutable { completion(work()); });
      },
      std::move(resume));
}

void PreviewStreams::awaitStart(const std::shared_ptr<StartTask>& task,
                                std::move_only_function<void(std::optional<Handle>)> resume) {
  // Leaves a waiter with the task instead of blocking, so no thread is tied up while a preview
  // starts.
  executor_.awaitElsewhere<std::optional<Handle>>(
      [task](std::move_only_function<void(std::optional<Handle>)> completion) { task->whenDone(std::move(completion)); },
      std::move(resume));
}

void PreviewStreams::appendHere(const std::string& id, std::vector<float> samples, Done done) {
  if (transcribing_ > 0 || isClosed(id)) return done();
  auto found = open_.find(id);
  // Samples that come while the preview is still starting find the same task and wait for it,
  // rather than starting a second one.
  std::shared_ptr<StartTask> task = found != open_.end() ? found->second : openPreview(id);
  awaitStart(task, [this, id, samples = std::move(samples), done = std::move(done)](std::optional<Handle> handle) mutable {
    if (!handle) {
      // Puts the id among the closed ones, so later samples return at once instead of trying the
      // failed start again. There is nothing to end, so the task is dropped.
      closePreview(id);
      return done();
    }
    awaitWork<std::expected<void, TranscriptionFailure>>(
        [append = handle->append, samples = std::move(samples)] { return append(samples); },
        [this, id, done = std::move(done)](std::expected<void, TranscriptionFailure> fed) mutable {
          if (fed) return done();
          log_.info("preview failed count=1");
          // Only the first failure finds the task; closePreview() gives null after that, and
          // endTask() then just finishes.
          endTask(closePreview(id), std::move(done));
        });
  });
}

void PreviewStreams::endTask(std::shared_ptr<StartTask> task, Done done) {
  // Null for an id that was never opened or is already closed, which makes ending twice harmless.
  if (!task) return done();
  awaitStart(task, [this, done = std::move(done)](std::optional<Handle> handle) mutable {
    if (!handle) return done();
    awaitWork<bool>(
        [end = handle->end] {
          end();
          // The value means nothing; awaitWork() passes a result on, so its type cannot be void.
          return true;
        },
        [done = std::move(done)](bool) mutable { done(); });
  });
}

// Ends the previews one after another: with two ids it closes and ends ids[0], then ids[1], and at
// next = 2 calls Done. An empty list is done at once.
void PreviewStreams::endEach(std::vector<std::string> ids, std::size_t next, Done done) {
  if (next == ids.size()) return done();
  // Taken in a statement of its own, because the next one moves `ids` into the closure and the
  // order of evaluating arguments is not fixed.
  std::shared_ptr<StartTask> task = closePreview(ids[next]);
  endTask(std::move(task), [this, ids = std::move(ids), next, done = std::move(done)]() mutable {
    endEach(std::move(ids), next + 1, std::move(done));
  });
}

std::shared_ptr<PreviewStreams::StartTask> PreviewStreams::openPreview(const std::string& id) {
  // Before the start is posted, so that even text sent while the preview is being made passes the
  // check in the callback.
  openIDs_->insert(id);
  auto task = std::make_shared<StartTask>();
  // Captures copies and not `this`, so the start itself does not depend on this object still being
  // there.
  platform::sharedThreadPool().post([make = make_, onText = onText_, openIDs = openIDs_, log = log_, id, task] {
    auto handle = make(id, [onText, openIDs, id](const std::string& text) {
      // Drops text that comes after the id was closed, for example while the preview is finishing.
      if (openIDs->contains(id)) onText(id, text);
    });
    if (!handle) {
      log.info("preview not started count=1");
      task->complete(std::nullopt);
      return;
    }
    task->complete(std::move(*handle));
  });
  // Stored before the start has finished, so that the next append or end for this id finds it.
  open_[id] = task;
  return task;
}

std::shared_ptr<PreviewStreams::StartTask> PreviewStreams::closePreview(const std::string& id) {
  // First of all, so that text stops here and not only when the preview has been ended.
  openIDs_->erase(id);
  // Done even for an id that was never open, so an end that comes before any samples still keeps
  // the preview shut. Only the latest kClosedIDsKept ids are kept; an older one would open again.
  closed_.push_back(id);
  while (closed_.size() > kClosedIDsKept) closed_.pop_front();
  auto found = open_.find(id);
  if (found == open_.end()) return nullptr;
  // Moved out before the erase, which destroys the entry that `found` points to.
  std::shared_ptr<StartTask> task = std::move(found->second);
  open_.erase(found);
  return task;
}

bool PreviewStreams::isClosed(const std::string& id) const { return std::ranges::find(closed_, id) != closed_.end(); }

}  // namespace nuvaro::worker
