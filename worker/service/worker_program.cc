#include "worker/service/worker_program.h"

#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ipc/listener.h"
#include "platform/log/logger.h"
#include "worker/service/service_delegate.h"

namespace {

using namespace nuvaro;

constexpr std::string_view kUsage = "usage: NuvaroWorker [--listen PATH | --fd N]\n";

struct Options {
  std::optional<std::string> path;
  std::optional<int> fd;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--listen" && !options.path && !options.fd && !value.empty()) {
      options.path = std::string(value);
    } else if (flag == "--fd" && !options.path && !options.fd) {
      int fd = -1;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), fd);
      if (error != std::errc() || end != value.data() + value.size() || fd < 0) return std::nullopt;
      options.fd = fd;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

std::string_view describe(platform::ipc::IpcError error) {
  switch (error) {
    case platform::ipc::IpcError::noRuntimeFolder: return "XDG_RUNTIME_DIR is not set";
    case platform::ipc::IpcError::pathTooLong: return "the socket path is too long";
    case platform::ipc::IpcError::unsafeFolder: return "the socket folder is a link, not ours, or open to others";
    case platform::ipc::IpcError::socketInUse: return "something else is at the socket path";
    case platform::ipc::IpcError::peerRefused: return "the peer runs as another user";
    case platform::ipc::IpcError::launchFailed: return "launch failed";
    case platform::ipc::IpcError::system: return "a system call failed";
  }
  return "unknown error";
}

}  // namespace

namespace nuvaro::worker {

int runWorker(int argc, char** argv, std::shared_ptr<const SystemLanguageModel> languageModel, const WorkerLimits& limits) {
  const platform::Logger log("NuvaroWorker");
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  // Every thread started from here on inherits the blocked set, so the
  // signals reach only the wait below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Blocks of 128 KiB and more (payload rooms, audio, decoding buffers) are
  // mapped of their own and so go back to the system as soon as they are
  // freed, and free room above 1 MiB at a heap's top goes back too. Left to
  // itself the C library raises both bars to the largest block freed so far
  // (up to 32 MiB), and the rooms of large frames, which grow by doubling,
  // then stay in its heaps long after the frames have ended.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);

  speech::DecoderPool::setProcessLimits(limits.batchDecoders, limits.previewDecoders);
  EngineLoader::setWhisperBatchLimit(limits.whisperBatches);
  const auto tasks = std::make_shared<ServiceTasks>(limits.callThreads);
  const auto endpoint = worker::ServiceDelegate::endpoint(limits.payloadBytesInFlight, limits.frameStallLimit, limits.payloadRoomWait);

  std::unique_ptr<platform::ipc::Listener> listener;
  std::shared_ptr<platform::ipc::Connection> inherited;
  if (options->fd) {
    // A host that spawned us has one connection: when it ends, for whatever
    // reason and whether or not a hello came first, so does the worker.
    auto adopted = platform::ipc::Connection::adopt(*options->fd, endpoint,
                                                    worker::ServiceDelegate::configure(languageModel, tasks, limits.previewWaitingSamples),
                                                    [] { kill(getpid(), SIGTERM); });
    if (!adopted) {
      log.error(std::string("cannot serve fd ") + std::to_string(*options->fd) + ": " + std::string(describe(adopted.error())));
      return 1;
    }
    inherited = std::move(*adopted);
  } else {
    auto path = options->path ? std::expected<std::string, platform::ipc::IpcError>(*options->path)
                              : platform::ipc::defaultSocketPath();
    if (!path) {
      log.error(std::string("no socket path: ") + std::string(describe(path.error())));
      return 1;
    }
    auto listening = platform::ipc::Listener::listen(*path, endpoint,
                                                     worker::ServiceDelegate::configure(languageModel, tasks, limits.previewWaitingSamples));
    if (!listening) {
      log.error("cannot listen at " + *path + ": " + std::string(describe(listening.error())));
      return 1;
    }
    listener = std::move(*listening);
    log.info("listening at " + listener->path());
  }

  int received = 0;
  sigwait(&stopSignals, &received);
  log.info("stopping");
  listener.reset();  // removes the socket
  // Requests still running belong to hosts that are going away; leave
  // without waiting for them or the process-wide slots.
  std::fflush(stderr);
  std::_Exit(0);
}

}  // namespace nuvaro::worker
