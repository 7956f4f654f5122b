#include "worker/service/app_callback.h"

#include "worker/protocol/xpc_protocols.h"

namespace nuvaro::worker {
namespace {

void send(const std::weak_ptr<platform::ipc::Connection>& proxy, WorkerCallback which, const std::string& first,
          const std::string& second) {
  using platform::ipc::Argument;
  if (const auto connection = proxy.lock()) {
    // A text that is not UTF-8 cannot be sent; like a host that has gone,
    // that is not observed.
    connection->send({std::string(declaration(which).selector), {Argument::text(first), Argument::text(second)}});
  }
}

}  // namespace

void AppCallback::answerChunk(const std::string& turnID, const std::string& text) const {
  send(proxy, WorkerCallback::answerChunk, turnID, text);
}

void AppCallback::previewText(const std::string& previewID, const std::string& text) const {
  send(proxy, WorkerCallback::previewText, previewID, text);
}

}  // namespace nuvaro::worker
