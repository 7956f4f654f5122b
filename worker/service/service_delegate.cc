/*
 * Supplies the two values a listening transport needs: the endpoint with its limits, and a
 * function to run for each connection. That function builds one service and wires incoming
 * messages and the invalidation to it. The language model and the task threads are shared by all
 * the services it makes.
 */
#include "worker/service/service_delegate.h"

#include <memory>

#include "worker/protocol/xpc_interfaces.h"
#include "worker/service/worker_service.h"

namespace nuvaro::worker {

platform::ipc::Endpoint ServiceDelegate::endpoint(std::size_t payloadBytesInFlight, std::chrono::milliseconds frameStallLimit,
                                                 std::chrono::milliseconds roomWait) {
  // Each call makes a fresh budget, so two endpoints never draw on the same bytes.
  return {workerXPCInterface(), workerCallbackXPCInterface(), platform::ipc::kMaxQueuedBytes,
          std::make_shared<platform::ipc::PayloadBudget>(payloadBytesInFlight), frameStallLimit, roomWait};
}

platform::ipc::Configure ServiceDelegate::configure(std::shared_ptr<const SystemLanguageModel> languageModel,
                                                   std::shared_ptr<ServiceTasks> tasks, std::size_t previewWaitingSamples) {
  return [languageModel, tasks, previewWaitingSamples](const std::shared_ptr<platform::ipc::Connection>& connection) {
    std::optional<AppCallback> callback;
    if (connection->peerExportsInterface()) callback = AppCallback{connection};
    // The handlers, which the connection holds, are the service's owners.
    auto service = std::make_shared<WorkerService>(std::move(callback), languageModel, tasks, previewWaitingSamples);
    // Both handlers hold the shared pointer, so the service lives until the last of them is
    // destroyed, not just until invalidation.
    return platform::ipc::Handlers{
        [service](platform::ipc::Message message, std::optional<platform::ipc::ReplySender> reply) {
          service->receive(std::move(message), std::move(reply));
        },
        [service] { service->invalidated(); }};
  };
}

}  // namespace nuvaro::worker
