#include "platform/sql/value_observation.h"

namespace nuvaro::platform::sql_detail {

void ObservationControl::cancel() {
  cancelled = true;
  if (notifier) notifier->unsubscribe(subscription);
  // Wait for a read or delivery in progress, so that the caller may release
  // what the handlers use; from inside a delivery that would wait on itself.
  if (!executor.isCurrent()) std::lock_guard wait(turn);
}

}  // namespace nuvaro::platform::sql_detail
