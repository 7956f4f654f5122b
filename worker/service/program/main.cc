// NuvaroWorker, on the system's own language model.
#include "worker/service/worker_program.h"

int main(int argc, char** argv) {
  return nuvaro::worker::runWorker(argc, argv, nuvaro::worker::defaultSystemLanguageModel());
}
