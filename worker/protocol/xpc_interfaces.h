// The two XPC protocols as interfaces of the local transport, made from the
// declaration table: what the worker exports and what the host exports back.
#pragma once

#include <memory>

#include "platform/ipc/interface.h"

namespace nuvaro::worker {

// WorkerXPC: JSON and PCM arguments travel as data, optional JSON as
// optional data, texts as texts; one-way methods do not reply.
std::shared_ptr<const platform::ipc::Interface> workerXPCInterface();

// WorkerCallbackXPC: two one-way messages of two texts.
std::shared_ptr<const platform::ipc::Interface> workerCallbackXPCInterface();

}  // namespace nuvaro::worker
