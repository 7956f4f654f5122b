// NuvaroWorker's program: it serves WorkerXPC to the host application over
// the local transport, at a socket path (`--listen PATH`, by default
// "nuvaro" in $XDG_RUNTIME_DIR) or on one inherited socket (`--fd N`).
#pragma once

#include <memory>

#include "worker/engines/language/system_language_model.h"

namespace nuvaro::worker {

// Runs the worker with `languageModel` behind enrichment, supersede judging
// and the built-in answer engine. Logs go to standard error. Returns 2 for
// bad arguments and 1 when it cannot serve; otherwise it serves until
// SIGTERM or SIGINT (or, with `--fd`, until the host closes its end),
// removes its socket and ends the process with status 0.
int runWorker(int argc, char** argv, std::shared_ptr<const SystemLanguageModel> languageModel);

}  // namespace nuvaro::worker
