// Cancellation tokens: a source that cancels once, tokens that observe it, and
// handlers that run when it happens.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace nuvaro::platform {

class CancellationRegistration;

// A view of a source's cancellation; a default token is never cancelled.
class CancellationToken {
 public:
  CancellationToken() = default;

  // True once the source has been cancelled.
  bool isCancelled() const;

  // Runs `handler` once when the source is cancelled: on the cancelling
  // thread, or at once on this thread when it already is. The handler stops
  // being called when the returned registration is dropped; dropping it
  // while the handler runs on another thread waits for the handler to end.
  [[nodiscard]] CancellationRegistration onCancel(std::function<void()> handler) const;

 private:
  friend class CancellationSource;
  friend class CancellationRegistration;
  struct State;
  explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

class CancellationSource {
 public:
  CancellationSource();

  // Cancels the tokens and runs their handlers once; later calls do nothing.
  void cancel();
  bool isCancelled() const;
  CancellationToken token() const;

 private:
  std::shared_ptr<CancellationToken::State> state_;
};

class CancellationRegistration {
 public:
  CancellationRegistration() = default;
  CancellationRegistration(CancellationRegistration&& other) noexcept;
  CancellationRegistration& operator=(CancellationRegistration&& other) noexcept;
  ~CancellationRegistration();

 private:
  friend class CancellationToken;
  CancellationRegistration(std::shared_ptr<CancellationToken::State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
  void release();
  std::shared_ptr<CancellationToken::State> state_;
  std::uint64_t id_ = 0;
};

}  // namespace nuvaro::platform
