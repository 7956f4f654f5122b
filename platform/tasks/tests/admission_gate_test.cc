/*
 * Checks on a single thread that a gate lets callers in up to its capacity and queues the rest.
 * `enter` hands a pass straight back when there is room; otherwise it returns nothing, and the
 * callback gets a pass later, from within the call that frees a place.
 */
#include "platform/tasks/admission_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace nuvaro::platform {
namespace {

using Pass = AdmissionGate::Pass;

TEST(AdmissionGateTest, LetsCapacityThroughAtOnceAndTheRestInTheOrderTheyCame) {
  AdmissionGate gate(2);
  std::vector<std::string> admitted;
  std::vector<Pass> held;
  const auto later = [&](std::string name) {
    return [&admitted, &held, name](Pass pass) {
      admitted.push_back(name);
      held.push_back(std::move(pass));
    };
  };
  auto first = gate.enter(later("unused"));
  auto second = gate.enter(later("unused"));
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->holdsPlace());
  EXPECT_FALSE(gate.enter(later("c")));
  EXPECT_FALSE(gate.enter(later("d")));
  EXPECT_EQ(gate.inside(), 2u);
  EXPECT_EQ(gate.waiting(), 2u);
  EXPECT_TRUE(admitted.empty()) << "a waiter holds no thread and runs only when let through";

  // The callback for "c" runs before `leave` returns, so the list can be checked without waiting.
  // Its pass goes into `held`, which keeps the place taken.
  first->leave();
  EXPECT_EQ(admitted, std::vector<std::string>{"c"});
  EXPECT_FALSE(first->holdsPlace());
  first->leave();  // a second leave frees nothing more
  EXPECT_EQ(admitted, std::vector<std::string>{"c"});
  // Destroying a pass frees its place as `leave` does, so "d" gets in and the count stays at 2.
  second.reset();
  EXPECT_EQ(admitted, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(gate.inside(), 2u);
  held.clear();
  EXPECT_EQ(gate.inside(), 0u);
  EXPECT_EQ(gate.waiting(), 0u);
}

// A newcomer never overtakes a waiter: the place a holder frees passes straight on.
TEST(AdmissionGateTest, AFreedPlaceGoesToTheWaiterNotToANewcomer) {
  AdmissionGate gate(1);
  std::optional<Pass> waiterPass;
  auto holder = gate.enter([](Pass) {});
  ASSERT_TRUE(holder);
  EXPECT_FALSE(gate.enter([&](Pass pass) { waiterPass = std::move(pass); }));
  holder.reset();
  ASSERT_TRUE(waiterPass && waiterPass->holdsPlace());
  EXPECT_FALSE(gate.enter([](Pass) {})) << "the waiter now holds the one place";
}

TEST(AdmissionGateTest, APassOutlivesItsGateAndACapacityOfNoneLetsOneThrough) {
  std::optional<Pass> pass;
  {
    AdmissionGate gate(0);
    // A capacity of 0 is raised to 1, so the gate can still admit someone.
    EXPECT_EQ(gate.capacity(), 1u);
    pass = gate.enter([](Pass) {});
    ASSERT_TRUE(pass);
  }
  pass.reset();  // frees a place in a gate already gone
  Pass none;
  EXPECT_FALSE(none.holdsPlace());
}

}  // namespace
}  // namespace nuvaro::platform
