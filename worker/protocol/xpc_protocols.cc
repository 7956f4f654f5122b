/*
 * Finds a method or callback by a linear search for an exact selector match.
 */
#include "worker/protocol/xpc_protocols.h"

namespace nuvaro::worker {

std::optional<WorkerMethod> workerMethod(std::string_view selector) {
  for (const auto& method : kWorkerXPC) {
    if (method.selector == selector) return method.method;
  }
  return std::nullopt;
}

std::optional<WorkerCallback> workerCallback(std::string_view selector) {
  for (std::size_t i = 0; i < kWorkerCallbackXPC.size(); ++i) {
    // The table holds no enum value, so its order must match WorkerCallback: index 1 becomes
    // previewText.
    if (kWorkerCallbackXPC[i].selector == selector) return static_cast<WorkerCallback>(i);
  }
  return std::nullopt;
}

}  // namespace nuvaro::worker
