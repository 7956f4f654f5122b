/*
 * Implements one-time cancellation over a state shared by the source, its tokens and their
 * registrations. Handlers sit in a map until cancelling swaps them out and calls them without the
 * lock. Dropping a registration erases its entry, and waits if another thread is running the
 * handlers.
 */
#include "platform/tasks/cancellation.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace nuvaro::platform {

struct CancellationToken::State {
  std::mutex mutex;
  std::condition_variable handlersDone;
  bool cancelled = false;
  bool runningHandlers = false;
  std::thread::id cancellingThread;
  std::uint64_t nextID = 1;
  // Ordered by id, so handlers run in the order they were registered.
  std::map<std::uint64_t, std::function<void()>> handlers;
};

bool CancellationToken::isCancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> handler) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      const auto id = state_->nextID++;
      state_->handlers.emplace(id, std::move(handler));
      return CancellationRegistration(state_, id);
    }
  }
  // The token was already cancelled: the handler runs outside the lock, and with nothing to
  // unregister the caller gets an empty registration.
  handler();
  return {};
}

CancellationSource::CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}

void CancellationSource::cancel() {
  std::map<std::uint64_t, std::function<void()>> handlers;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->runningHandlers = true;
    state_->cancellingThread = std::this_thread::get_id();
    // Taken out of the state so that they run unlocked: a handler may query the token or drop a
    // registration, and both lock this mutex.
    handlers.swap(state_->handlers);
  }
  for (auto& [id, handler] : handlers) handler();
  {
    std::lock_guard lock(state_->mutex);
    state_->runningHandlers = false;
  }
  state_->handlersDone.notify_all();
}

bool CancellationSource::isCancelled() const { return CancellationToken(state_).isCancelled(); }

CancellationToken CancellationSource::token() const { return CancellationToken(state_); }

// The id is only copied, but the moved-from registration has no state left, so its release does
// nothing.
CancellationRegistration::CancellationRegistration(CancellationRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {}

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    id_ = other.id_;
  }
  return *this;
}

CancellationRegistration::~CancellationRegistration() { release(); }

void CancellationRegistration::release() {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->handlers.erase(id_);
  // A handler running on another thread may still use what it captured.
  if (state_->cancellingThread != std::this_thread::get_id()) {
    // Waits for the whole round of handlers, not just its own. On the cancelling thread the wait
    // would never end, as that thread clears the flag itself after the last handler.
    state_->handlersDone.wait(lock, [&] { return !state_->runningHandlers; });
  }
  lock.unlock();
  state_.reset();
}

}  // namespace nuvaro::platform
