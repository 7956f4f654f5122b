/*
 * Keeps a count of taken places and a line of closures under one mutex. Entering takes a place or
 * queues the closure; leaving hands the place to the front closure or lowers the count. Passes
 * share this state, so closures still queued when the gate is dropped run as passes leave.
 */
#include "platform/tasks/admission_gate.h"

#include <algorithm>
#include <utility>

namespace nuvaro::platform {

// Shared with the passes, so that a pass dropped after the gate still frees its place.
struct AdmissionGateState {
  explicit AdmissionGateState(std::size_t places) : capacity(places) {}
  const std::size_t capacity;
  mutable std::mutex mutex;
  // With capacity 2, both places taken and one waiter, a leave keeps this at 2; the next, with
  // nobody waiting, makes it 1.
  std::size_t inside = 0;
  std::deque<AdmissionGate::Admitted> waiting;
};

AdmissionGate::Pass& AdmissionGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    leave();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

void AdmissionGate::Pass::leave() {
  std::shared_ptr<AdmissionGateState> gate = std::move(gate_);
  gate_.reset();
  if (!gate) return;
  Admitted next;
  {
    std::lock_guard lock(gate->mutex);
    if (gate->waiting.empty()) {
      --gate->inside;
      return;
    }
    // The place passes straight to the oldest waiter, so no newcomer overtakes it.
    next = std::move(gate->waiting.front());
    gate->waiting.pop_front();
  }
  // Runs unlocked, because the closure may drop its pass or enter the gate again, and both lock
  // this mutex.
  next(Pass(std::move(gate)));
}

// With no places, no pass would ever exist to let a waiter in, so 0 becomes 1.
AdmissionGate::AdmissionGate(std::size_t capacity)
    : state_(std::make_shared<AdmissionGateState>(std::max<std::size_t>(capacity, 1))) {}

std::optional<AdmissionGate::Pass> AdmissionGate::enter(Admitted later) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->inside >= state_->capacity || !state_->waiting.empty()) {
      state_->waiting.push_back(std::move(later));
      return std::nullopt;
    }
    ++state_->inside;
  }
  return Pass(state_);
}

std::size_t AdmissionGate::capacity() const { return state_->capacity; }

std::size_t AdmissionGate::inside() const {
  std::lock_guard lock(state_->mutex);
  return state_->inside;
}

std::size_t AdmissionGate::waiting() const {
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

}  // namespace nuvaro::platform
