/*
 * Turns the two declaration tables into interface objects for the IPC transport. Each is built on
 * the first call and then shared, read-only, by later callers. Methods keep the order of their
 * table.
 */
#include "worker/protocol/xpc_interfaces.h"

#include "worker/protocol/xpc_protocols.h"

namespace nuvaro::worker {
namespace {

// JSON and PCM both become plain data, so the transport's kinds can't tell them apart.
platform::ipc::ArgumentKind transportKind(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::text: return platform::ipc::ArgumentKind::text;
    case ArgumentKind::optionalJson: return platform::ipc::ArgumentKind::optionalData;
    case ArgumentKind::json:
    case ArgumentKind::pcm: break;
  }
  return platform::ipc::ArgumentKind::data;
}

}  // namespace

std::shared_ptr<const platform::ipc::Interface> workerXPCInterface() {
  // The initialiser of a function-local static runs once, even when several threads make the first
  // call together.
  static const auto interface = [] {
    auto made = std::make_shared<platform::ipc::Interface>();
    for (const auto& method : kWorkerXPC) {
      // The last field says whether a reply is expected. It is true for ping, whose reply is
      // empty, and false for cancelTurn, whose kind is none.
      platform::ipc::MethodShape shape{std::string(method.selector), {}, method.reply != ReplyKind::none};
      for (const auto& argument : method.arguments) shape.arguments.push_back(transportKind(argument.kind));
      made->methods.push_back(std::move(shape));
    }
    return std::shared_ptr<const platform::ipc::Interface>(std::move(made));
  }();
  return interface;
}

std::shared_ptr<const platform::ipc::Interface> workerCallbackXPCInterface() {
  static const auto interface = [] {
    auto made = std::make_shared<platform::ipc::Interface>();
    for (const auto& callback : kWorkerCallbackXPC) {
      made->methods.push_back({std::string(callback.selector),
                               {platform::ipc::ArgumentKind::text, platform::ipc::ArgumentKind::text}, false});
    }
    return std::shared_ptr<const platform::ipc::Interface>(std::move(made));
  }();
  return interface;
}

}  // namespace nuvaro::worker
