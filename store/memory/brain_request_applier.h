// The memory-request applier: one decoded request of an outside tool (add,
// resolve or forget) turned into a change of the memory tables and into the
// result the tool's requester receives; and the gate that lets requests
// change memory at all.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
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

// Called inside the write transaction of a request that changes memory,
// after the change and before the commit, with the answer the request has
// once it commits; the caller keeps it where it outlasts the process.
using BrainAnswerBeforeCommit = std::function<void(const core::BrainRequestResult&)>;

struct BrainRequestApplier {
  std::shared_ptr<Store> store;
  platform::Date now = 0;  // the current time while the request is applied

  // The result of `request` (file id `requestID`, received at `receivedAt`,
  // which becomes an added item's occurrence time). The change and the
  // reads of its answer are one write transaction, in which `beforeCommit`
  // (when given) sees the answer of a change that writes something. Every
  // refusal is a result; fails only with a store failure (a read or write
  // transaction, or the importer's `versionConflict`), which the caller
  // answers as "store_error".
  std::expected<core::BrainRequestResult, BrainWriteError> apply(const core::BrainRequest& request,
                                                                 const platform::UUID& requestID,
                                                                 platform::Date receivedAt,
                                                                 const BrainAnswerBeforeCommit& beforeCommit = {}) const;

  // Whether the change `request` (file id `requestID`) made when it was
  // applied with `now` at `appliedAt` (milliseconds since 1970) is in the
  // store: for an add its source, for a resolve or a forget its item as that
  // write left it (its update time and a status the change gives). Tells a
  // request whose process ended after the commit, which keeps the answer it
  // had then, from one whose change was rolled back. One read.
  std::expected<bool, BrainWriteError> isApplied(const core::BrainRequest& request, const platform::UUID& requestID,
                                                 std::int64_t appliedAt) const;
};

}  // namespace nuvaro::store
