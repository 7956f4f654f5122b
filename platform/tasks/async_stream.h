// An unbounded (or newest-only) multi-producer single-consumer stream that producers can finish.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace nuvaro::platform {

// The stream object is its consumer: `next()` blocks until a value is ready
// and gives none once the stream is finished and drained. Producers on other
// threads yield through `Continuation` copies. The stream ends ("terminates")
// when a producer finishes it or when the consumer cancels or drops it; the
// termination handler then runs once, on the thread that ended it.
template <class T>
class AsyncStream {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> buffer;
    std::optional<std::size_t> keepingNewest;
    bool finished = false;   // no more values are accepted
    bool cancelled = false;  // the consumer is gone: buffered values are dropped
    std::move_only_function<void()> onTermination;
  };

  // Marks the stream finished (and cancelled when asked) and runs the handler once.
  static void end(const std::shared_ptr<State>& state, bool cancel) {
    std::move_only_function<void()> handler;
    {
      std::lock_guard lock(state->mutex);
      if (cancel) {
        state->cancelled = true;
        state->buffer.clear();
      }
      if (!state->finished) {
        state->finished = true;
        handler = std::move(state->onTermination);
        state->onTermination = nullptr;
      }
    }
    state->ready.notify_all();
    if (handler) handler();
  }

  static bool push(const std::shared_ptr<State>& state, T value) {
    {
      std::lock_guard lock(state->mutex);
      if (state->finished) return false;
      if (state->keepingNewest && state->buffer.size() >= *state->keepingNewest) {
        state->buffer.pop_front();
      }
      state->buffer.push_back(std::move(value));
    }
    state->ready.notify_one();
    return true;
  }

 public:
  // A producer's handle; copies share the stream.
  class Continuation {
   public:
    // Appends `value`; returns false (dropping it) once the stream has ended.
    bool yield(T value) const { return push(state_, std::move(value)); }
    // Ends the stream: values already yielded can still be taken.
    void finish() const { end(state_, false); }
    // True once the stream has been finished or cancelled.
    bool isTerminated() const {
      std::lock_guard lock(state_->mutex);
      return state_->finished;
    }

   private:
    friend class AsyncStream;
    explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // An unbounded stream, or one whose buffer keeps only the newest
  // `keepingNewest` (at least one) undelivered values; a yield into a full
  // buffer drops the oldest value.
  explicit AsyncStream(std::optional<std::size_t> keepingNewest = std::nullopt)
      : state_(std::make_shared<State>()) {
    if (keepingNewest) state_->keepingNewest = *keepingNewest == 0 ? 1 : *keepingNewest;
  }

  AsyncStream(AsyncStream&& other) noexcept = default;
  AsyncStream& operator=(AsyncStream&& other) noexcept {
    if (this != &other) {
      cancel();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  AsyncStream(const AsyncStream&) = delete;
  AsyncStream& operator=(const AsyncStream&) = delete;

  // Dropping the consumer cancels the stream.
  ~AsyncStream() { cancel(); }

  Continuation continuation() const { return Continuation(state_); }

  // Same as `continuation().yield(value)`.
  bool yield(T value) { return push(state_, std::move(value)); }
  // Same as `continuation().finish()`.
  void finish() { end(state_, false); }

  // Blocks until a value is ready and returns it; none once the stream has
  // ended and every yielded value was taken.
  std::optional<T> next() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->buffer.empty() || state_->finished; });
    if (state_->buffer.empty()) return std::nullopt;
    T value = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return value;
  }

  // The next value if one is ready now; never blocks.
  std::optional<T> tryNext() {
    std::lock_guard lock(state_->mutex);
    if (state_->buffer.empty()) return std::nullopt;
    T value = std::move(state_->buffer.front());
    state_->buffer.pop_front();
    return value;
  }

  // The consumer stops: buffered values are dropped, later yields fail and the
  // termination handler runs (unless the stream had already ended).
  void cancel() {
    if (state_) end(state_, true);
  }

  // Sets the closure run once when the stream ends; runs it at once when the
  // stream has already ended.
  void setOnTermination(std::move_only_function<void()> handler) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->finished) {
        state_->onTermination = std::move(handler);
        return;
      }
    }
    handler();
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace nuvaro::platform
