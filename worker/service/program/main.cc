// NuvaroWorker, on the system's own language model.
#include <cstdlib>

#include "worker/service/worker_program.h"

int main(int argc, char** argv) {
  // ggml's abort handler forks a debugger to print a backtrace unless this is
  // set; the children would outlive a worker that the runtimes abort. Set
  // before any thread starts, since setenv is not safe beside one.
  ::setenv("GGML_NO_BACKTRACE", "1", /*overwrite=*/1);
  return nuvaro::worker::runWorker(argc, argv, nuvaro::worker::defaultSystemLanguageModel());
}
