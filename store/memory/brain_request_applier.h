// The memory-request applier: one decoded request of an outside tool (add,
// resolve or forget) turned into a change of the memory tables and into the
// result the tool's requester receives; and the gate that lets requests
// change memory at all.
#pragma once

#include <expected>
#include <memory>

#include "core/memory/brain_request.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Whether requests are applied, or all answered refused "brain_write_off".
enum class BrainRequestGate { allowed, brainWriteOff };

// `allowed` when both switches are on.
constexpr BrainRequestGate brainRequestGate(bool toolAccessEnabled, bool brainWriteEnabled) {
  return toolAccessEnabled && brainWriteEnabled ? BrainRequestGate::allowed : BrainRequestGate::brainWriteOff;
}

struct BrainRequestApplier {
  std::shared_ptr<Store> store;
  platform::Date now = 0;  // the current time while the request is applied

  // The result of `request` (file id `requestID`, received at `receivedAt`,
  // which becomes an added item's occurrence time). Every refusal is a
  // result; fails only with a store failure (a read or write transaction,
  // or the importer's `versionConflict`), which the caller answers as
  // "store_error".
  std::expected<core::BrainRequestResult, BrainWriteError> apply(const core::BrainRequest& request,
                                                                 const platform::UUID& requestID,
                                                                 platform::Date receivedAt) const;
};

}  // namespace nuvaro::store
