// A line that lets at most a fixed number of holders through at once, in
// the order they came, where a waiter is a closure to call, not a thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace nuvaro::platform {

struct AdmissionGateState;

class AdmissionGate {
 public:
  // A place through the gate, held until it is dropped (or `leave` is called);
  // a default-made pass holds none.
  class Pass {
   public:
    Pass() = default;
    Pass(Pass&& other) noexcept : gate_(std::move(other.gate_)) {}
    Pass& operator=(Pass&& other) noexcept;
    ~Pass() { leave(); }
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

    // Gives the place up now: the oldest waiter is let through, on this thread.
    void leave();
    bool holdsPlace() const { return gate_ != nullptr; }

   private:
    friend class AdmissionGate;
    explicit Pass(std::shared_ptr<AdmissionGateState> gate) : gate_(std::move(gate)) {}
    std::shared_ptr<AdmissionGateState> gate_;
  };

  using Admitted = std::move_only_function<void(Pass pass)>;

  // Lets `capacity` holders through at once (at least one).
  explicit AdmissionGate(std::size_t capacity);
  AdmissionGate(const AdmissionGate&) = delete;
  AdmissionGate& operator=(const AdmissionGate&) = delete;

  // The pass at once when there is room and nobody waits; `later` is then
  // dropped unrun. Otherwise `later` waits in line, holding no thread, and
  // is called with the pass on the thread that frees the place for it, so
  // it should only hand the work on. Passes may outlive the gate.
  std::optional<Pass> enter(Admitted later);

  std::size_t capacity() const;
  // Holders through the gate now, and closures waiting.
  std::size_t inside() const;
  std::size_t waiting() const;

 private:
  std::shared_ptr<AdmissionGateState> state_;
};

}  // namespace nuvaro::platform
