// What NuvaroWorker holds under heavy and hostile peers, each figure beside
// its goal in the same run: the memory that three stalled announcements of
// a 128 MiB payload take, the memory left once 8 previews have run and
// every connection has closed, the thread peak of a burst of 3,000 calls,
// and peers that stall half-way through 128 MiB frames beside live ones.
// Each runs once; the figures are counters, not times.
#include <poll.h>
#include <sys/socket.h>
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
#include "platform/ipc/testing/raw_socket.h"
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

using platform::testing::sendAll;

constexpr std::size_t kMiB = 1024 * 1024;
const std::string kTranscribe = "transcribeWithPcm:speakers:reply:";

// A raw peer: the hello, then a transcription call announcing `announced`
// bytes of audio, of which `sent` are sent. The socket, or -1.
int stalledPeer(const std::string& path, std::size_t announced = platform::ipc::kMaxPayloadBytes, std::size_t sent = 1) {
  const int fd = platform::testing::connectTo(path);
  if (fd < 0) return -1;
  if (!sendAll(fd, platform::testing::helloBytes()) ||
      !sendAll(fd, platform::testing::dataCallPrefix(kTranscribe, announced, 1, 1) + std::string(sent, '\0'))) {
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
    for (int i = 0; i < 3; ++i) peers.push_back(stalledPeer(worker.socketPath()));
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

// `count` clients of the worker that have each had a ping answered; none
// when one has not.
std::vector<std::unique_ptr<WorkerClient>> pingedClients(RunningWorker& worker, int count) {
  std::vector<std::unique_ptr<WorkerClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(worker.connect());
    if (!clients.back() || !pinged(*clients.back())) return {};
  }
  return clients;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// An embedding request of `bytes` of text on `client`, its reply awaited on
// another thread: Japanese embeddings are unavailable here, so it replies
// as soon as its frame has come whole.
class Embedding {
 public:
  Embedding(WorkerClient& client, std::size_t bytes) {
    auto promise = std::make_shared<std::promise<void>>();
    done_ = promise->get_future();
    if (!client.embed(EmbedRequest{{std::string(bytes, 'x')}}, [promise](auto) { promise->set_value(); })) promise->set_value();
  }
  // Seconds from `start` until the reply, or -1 when none came within `limit`.
  double secondsFrom(Clock::time_point start, std::chrono::seconds limit) {
    return done_.wait_until(start + limit) == std::future_status::ready ? secondsSince(start) : -1;
  }

 private:
  std::future<void> done_;
};

// Seconds from `start` until the worker has closed `fd`, or -1 when it has
// not within `limit`.
double closedAfter(int fd, Clock::time_point start, std::chrono::seconds limit) {
  pollfd socket{fd, POLLRDHUP, 0};
  while (Clock::now() < start + limit) {
    if (::poll(&socket, 1, 100) > 0 && platform::testing::endsFromTheOtherSide(fd)) return secondsSince(start);
  }
  return -1;
}

// The worker's resident memory 10 s after `left`, against `before`.
double residentAddedAfter10s(const RunningWorker& worker, double before, Clock::time_point left) {
  std::this_thread::sleep_until(left + 10s);
  return worker.residentMiB() - before;
}

// Two peers stall half-way through 128 MiB frames (64 MiB and a byte each);
// a third connection then sends a frame with a payload of 15 bytes. The
// seconds until its reply, until each stalled peer is closed, and the
// resident memory 10 s after they have gone, against before they came.
void BM_WorkerSmallFrameBesideStalledPeers(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client || !pinged(*client)) return state.SkipWithError("the worker never answered");
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    const double before = worker.residentMiB();
    const int first = stalledPeer(worker.socketPath(), 128 * kMiB, 64 * kMiB + 1);
    const int second = stalledPeer(worker.socketPath(), 128 * kMiB, 64 * kMiB + 1);
    std::this_thread::sleep_for(1s);
    const auto start = Clock::now();
    Embedding small(*client, 1);
    state.counters["small_reply_s"] = small.secondsFrom(start, 90s);
    state.counters["held_MiB"] = worker.residentMiB() - before;
    state.counters["first_closed_s"] = closedAfter(first, start, 90s);
    state.counters["second_closed_s"] = closedAfter(second, start, 90s);
    ::close(first);
    ::close(second);
    state.counters["added_10s_after_MiB"] = residentAddedAfter10s(worker, before, Clock::now());
    state.counters["goal_MiB"] = 50 / 1.048576;
  }
}

// An embedding call of `textBytes` of text, whole, as a raw peer sends it.
std::string embedCall(std::size_t textBytes) {
  const std::string request = R"({"texts":[")" + std::string(textBytes, 'x') + R"("]})";
  return platform::testing::dataCallPrefix("embedWithRequest:reply:", request.size()) + request;
}

// One peer stalls half-way through a 128 MiB frame; two live peers then
// send a frame of 128 MiB each, fed in turn a MiB at a time. The seconds
// until each is answered (Japanese embeddings are unavailable here, so the
// reply comes as soon as the frame is whole), and the resident memory 10 s
// after every peer has gone.
void BM_WorkerLiveFramesBehindAStalledPeer(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client || !pinged(*client)) return state.SkipWithError("the worker never answered");
  const std::string call = embedCall(128 * kMiB - 64);
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    const double before = worker.residentMiB();
    const int stalled = stalledPeer(worker.socketPath(), 128 * kMiB, 64 * kMiB + 1);
    std::this_thread::sleep_for(1s);
    std::vector<int> live;
    for (int i = 0; i < 2; ++i) {
      live.push_back(platform::testing::connectTo(worker.socketPath()));
      if (live.back() < 0 || !sendAll(live.back(), platform::testing::helloBytes())) return state.SkipWithError("a live peer failed");
    }
    const auto start = Clock::now();
    std::thread feeder([&] {
      for (std::size_t at = 0; at < call.size(); at += kMiB) {
        for (const int fd : live) {
          if (!sendAll(fd, std::string_view(call).substr(at, kMiB))) return;
        }
      }
    });
    std::vector<double> replied(live.size(), -1);
    std::atomic<std::size_t> answered = 0;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < live.size(); ++i) {
      readers.emplace_back([&, i] {
        if (platform::testing::readFrames(live[i], 1)) replied[i] = secondsSince(start);
        ++answered;
      });
    }
    while (answered < live.size() && Clock::now() < start + 120s) std::this_thread::sleep_for(100ms);
    for (const int fd : live) ::shutdown(fd, SHUT_RDWR);  // ends what still waits
    feeder.join();
    for (auto& reader : readers) reader.join();
    state.counters["first_reply_s"] = replied[0];
    state.counters["second_reply_s"] = replied[1];
    state.counters["stalled_closed_first"] = !platform::testing::openAndQuiet(stalled);
    state.counters["still_serves"] = pinged(*client);
    for (const int fd : live) ::close(fd);
    ::close(stalled);
    state.counters["added_10s_after_MiB"] = residentAddedAfter10s(worker, before, Clock::now());
    state.counters["goal_MiB"] = 50 / 1.048576;
  }
}

// Beside a peer stalled half-way through 128 MiB, two live peers send 128 MiB
// frames as fast as the worker reads them, and leave once it has stopped
// reading them: the worker's open files and resident memory 10 s later,
// against those with the stalled peer alone.
void BM_WorkerPeersThatLeaveWhileWaiting(benchmark::State& state) {
  RunningWorker worker;
  auto client = worker.connect();
  if (!client || !pinged(*client)) return state.SkipWithError("the worker never answered");
  for (auto _ : state) {
    const int stalled = stalledPeer(worker.socketPath(), 128 * kMiB, 64 * kMiB + 1);
    std::this_thread::sleep_for(1s);
    const long files = worker.openFiles();
    const double before = worker.residentMiB();
    std::vector<int> live;
    std::vector<std::thread> senders;
    for (int i = 0; i < 2; ++i) {
      live.push_back(stalledPeer(worker.socketPath(), 128 * kMiB, 0));
      senders.emplace_back([fd = live.back()] { (void)sendAll(fd, std::string(128 * kMiB, '\0')); });
    }
    std::this_thread::sleep_for(3s);  // both wait for room, their sends blocked
    state.counters["waiting_MiB"] = worker.residentMiB() - before;
    for (const int fd : live) ::shutdown(fd, SHUT_RDWR);
    for (auto& sender : senders) sender.join();
    for (const int fd : live) ::close(fd);
    const auto left = Clock::now();
    state.counters["added_10s_after_MiB"] = residentAddedAfter10s(worker, before, left);
    state.counters["files_added_10s_after"] = static_cast<double>(worker.openFiles() - files);
    state.counters["still_serves"] = pinged(*client);
    ::close(stalled);
  }
}

// 65 peers each stall after 1 MiB of a 2 MiB frame, and a live connection
// sends a 128 MiB one; once every one of them has gone, the resident
// memory 10 s later against before they came.
void BM_WorkerMemoryAfterLargeFrames(benchmark::State& state) {
  RunningWorker worker;
  auto clients = pingedClients(worker, 2);
  if (clients.empty()) return state.SkipWithError("the worker never answered");
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    const double before = worker.residentMiB();
    std::vector<int> stalled;
    for (int i = 0; i < 65; ++i) stalled.push_back(stalledPeer(worker.socketPath(), 2 * kMiB, kMiB));
    const auto start = Clock::now();
    Embedding large(*clients[1], 128 * kMiB - 64);
    state.counters["large_reply_s"] = large.secondsFrom(start, 120s);
    for (const int fd : stalled) ::close(fd);
    clients[1]->invalidate();
    const auto left = Clock::now();
    state.counters["added_10s_after_MiB"] = residentAddedAfter10s(worker, before, left);
    state.counters["goal_MiB"] = 50 / 1.048576;
    state.counters["still_serves"] = pinged(*clients[0]);
  }
}

BENCHMARK(BM_WorkerStalledAnnouncements)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerMemoryAfterPreviews)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerCallBurstThreads)->Arg(4)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerSmallFrameBesideStalledPeers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerLiveFramesBehindAStalledPeer)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerPeersThatLeaveWhileWaiting)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_WorkerMemoryAfterLargeFrames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace nuvaro::worker
