// What configures each accepted connection: the two interfaces, the
// optional host callback, one WorkerService as the connection's handler,
// and the invalidation that ends its previews.
#pragma once

#include "platform/ipc/connection.h"

namespace nuvaro::worker {

struct ServiceDelegate {
  // WorkerXPC exported, WorkerCallbackXPC expected back.
  static platform::ipc::Endpoint endpoint();

  // Makes the service of each connection the transport accepted (its peer
  // already checked to run as this user).
  static platform::ipc::Configure configure();
};

}  // namespace nuvaro::worker
