// What NuvaroWorker holds under heavy and hostile peers, each figure beside
// its goal in the same run: the memory that three stalled announcements of
// a 128 MiB payload take, the memory left once 8 previews have run and
// every connection has closed, and the thread peak of a burst of 3,000
// calls. Each runs once; the figures are counters, not times.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/worker/bench_timing.h"
#include "bench/worker/running_worker.h"
#include "platform/ipc/frame.h"
#include "platform/ipc/headers.h"
#include "worker/engines/speech/testing/test_audio.h"
#include "worker/protocol/audio.h"

namespace nuvaro::worker {
namespace {

using namespace std::chrono_literals;

bool pinged(WorkerClient& client) {
  std::promise<void> done;
  if (!client.ping([&](auto) { done.set_value(); })) return false;
  return done.get_future().wait_for(20s) == std::future_status::ready;
}

bool sendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// A raw peer: the hello, then a transcription call announcing a payload of
// the largest allowed length, of which one byte is sent. The socket, or -1.
int stalledAnnouncement(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return ::close(fd), -1;
  const std::string header = R"({"call":"transcribeWithPcm:speakers:reply:","seq":1,"args":[{"data":)" +
                             std::to_string(platform::ipc::kMaxPayloadBytes) + "},null]}";
  if (!sendAll(fd, platform::ipc::encodeFrame(platform::ipc::encodeHello({false}))) ||
      !sendAll(fd, platform::ipc::framePrefix(header, platform::ipc::kMaxPayloadBytes) + "x")) {
    return ::close(fd), -1;
  }
  return fd;
}

void BM_WorkerStalledAnnouncements(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client || !pinged(*client)) return state.SkipWithError("the worker never answered");
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    const double before = worker.residentMiB();
    std::vector<int> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(stalledAnnouncement(worker.socketPath()));
    std::this_thread::sleep_for(1s);
    state.counters["added_MiB"] = worker.residentMiB() - before;
    state.counters["goal_MiB"] = 16;
    state.counters["still_serves"] = pinged(*client);
    for (int fd : peers) ::close(fd);
  }
}

// The espeak-ng sentence to preview `id` in pieces of 0.1 s, then half a second of silence.
bool streamPreview(WorkerClient& client, const std::string& id, std::vector<float> samples) {
  samples.resize(samples.size() + 8000, 0.0f);
  for (std::size_t at = 0; at < samples.size(); at += 1600) {
    const std::size_t end = std::min(samples.size(), at + 1600);
    if (!client.transcribePreview(id, pcmBytes(std::span(samples).subspan(at, end - at)))) return false;
  }
  return true;
}

void BM_WorkerMemoryAfterPreviews(benchmark::State& state) {
  const auto sentence = testing::spokenSentence("hello world this is a test");
  if (!sentence) return state.SkipWithError("espeak-ng or sox is not installed");
  RunningWorker worker;
  auto first = worker.connect();
  std::promise<bool> chosen;
  if (!first || !first->useTranscriptionLanguage("en", [&](auto outcome) { chosen.set_value(outcome.decoded.has_value()); }) ||
      !chosen.get_future().get()) {
    return state.SkipWithError("English did not load");
  }
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    const double started = worker.residentMiB();
    std::atomic<int> texts = 0;
    std::vector<std::unique_ptr<WorkerClient>> clients;
    for (int i = 0; i < 8; ++i) {
      clients.push_back(worker.connect({{}, [&](std::string, std::string) { ++texts; }}));
      if (!clients.back() || !streamPreview(*clients.back(), "p", *sentence)) return state.SkipWithError("a preview failed");
    }
    double peak = 0;
    for (int tick = 0; tick < 100; ++tick) {  // 10 s of previews
      peak = std::max(peak, worker.residentMiB());
      std::this_thread::sleep_for(100ms);
    }
    for (auto& client : clients) client->invalidate();
    first->invalidate();
    const auto closed = Clock::now();
    std::this_thread::sleep_for(1s);
    const double atClose = worker.residentMiB();
    double now = atClose;
    while (Clock::now() - closed < 90s && now - started > 20) {
      std::this_thread::sleep_for(500ms);
      now = worker.residentMiB();
    }
    state.counters["start_MiB"] = started;
    state.counters["peak_MiB"] = peak;
    state.counters["closed_1s_MiB"] = atClose - started;
    state.counters["left_MiB"] = now - started;
    state.counters["goal_MiB"] = 50 / 1.048576;  // 50 MB
    state.counters["back_within_s"] = std::chrono::duration<double>(Clock::now() - closed).count();
    state.counters["texts"] = texts.load();
  }
}

// Peaks of the worker's thread count, read every millisecond while running.
class ThreadWatch {
 public:
  explicit ThreadWatch(const RunningWorker& worker)
      : thread_([this, &worker] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), worker.status("Threads").value_or(0));
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~ThreadWatch() { stopped(); }
  long stopped() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<long> peak_ = 0;
  std::thread thread_;
};

void BM_WorkerCallBurstThreads(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client || !pinged(*client)) return state.SkipWithError("the worker never answered");
  constexpr int kCalls = 3000;
  for (auto _ : state) {
    const long before = worker.status("Threads").value_or(0);
    Signal replied;
    ThreadWatch watch(worker);
    const auto start = Clock::now();
    // The kinds in turn: answer turns (each waits for the one before it),
    // voice hand-overs, voice choices and, with 4, empty batch
    // transcriptions, which pause the answer turns while they run.
    const int kinds = static_cast<int>(state.range(0));
    for (int i = 0; i < kCalls; ++i) {
      const auto done = [&](auto) { replied.notify(); };
      switch (i % kinds) {
        case 0:
          client->respond({std::to_string(i), {{AssistantMessage::Role::user, "hi", std::nullopt, {}, std::nullopt}}, {}, 64, "en"},
                          done);
          break;
        case 1: client->takeConversationVoices("s", done); break;
        case 2: client->useRememberedVoices(std::nullopt, done); break;
        case 3: client->transcribe({}, std::nullopt, done); break;
      }
    }
    replied.waitFor(kCalls);
    state.counters["burst_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.counters["threads_before"] = before;
    state.counters["threads_peak"] = watch.stopped();
    state.counters["goal_threads"] = 2 * std::thread::hardware_concurrency() + 16;
  }
}

BENCHMARK(BM_WorkerStalledAnnouncements)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerMemoryAfterPreviews)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerCallBurstThreads)->Arg(4)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace nuvaro::worker
