// nuvaro-bench-recorder DATABASE [SECONDS]: stands in for the host while it
// records, for the benchmarks that time reads during a meeting. Every
// SECONDS (default 3) it commits one new segment to the newest session, one
// write transaction through the store's capture writer, said after the
// session's last segment by one of its remote speakers, with the session's
// primary application as it is. Runs until it is stopped; each commit is
// one line on standard output. bench/recording/connection_calls.py drives
// it beside a running nuvaro-mcp.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "core/capture/segment.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/writer/capture_writes.h"
#include "store/writer/store.h"

namespace {

using namespace nuvaro;

struct Newest {
  std::string session;
  std::int64_t endedAt = 0;
  std::optional<std::string> speakerID;
  std::optional<core::AppIdentity> app;
};

std::optional<Newest> newestSession(store::Store& store) {
  auto read = store.read([](platform::Connection& db) -> std::expected<std::optional<Newest>, platform::SqlError> {
    auto statement = db.prepare(
        "SELECT s.id, (SELECT MAX(ended_at) FROM transcript_segments WHERE session_id = s.id), "
        "(SELECT speaker_id FROM transcript_segments WHERE session_id = s.id AND speaker_role = 'remote' "
        "ORDER BY seq DESC LIMIT 1), s.primary_app_bundle_id, s.primary_app_name FROM sessions s "
        "ORDER BY s.started_at DESC LIMIT 1");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchOne([](platform::Statement& row) -> std::expected<Newest, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto ended = row.optionalInt64(1);
      if (!ended) return std::unexpected(ended.error());
      auto speaker = row.optionalText(2);
      if (!speaker) return std::unexpected(speaker.error());
      auto bundle = row.optionalText(3);
      if (!bundle) return std::unexpected(bundle.error());
      auto name = row.optionalText(4);
      if (!name) return std::unexpected(name.error());
      Newest newest{*id, ended->value_or(0), *speaker, std::nullopt};
      if (*bundle && *name) newest.app = core::AppIdentity{**bundle, **name};
      return newest;
    });
  });
  if (!read) return std::nullopt;
  return *read;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: nuvaro-bench-recorder DATABASE [SECONDS]\n";
    return 2;
  }
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  auto store = store::Store::open(argv[1]);
  if (!store) {
    std::cerr << "the store cannot be opened\n";
    return 1;
  }
  auto newest = newestSession(**store);
  if (!newest) {
    std::cerr << "the store has no session\n";
    return 1;
  }
  for (int number = 0;; ++number) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    core::Segment segment;
    segment.id = "recorded-" + platform::UUID::random().text();
    newest->endedAt += 3000;
    segment.startedAt = platform::dateFromMillisecondsSince1970(newest->endedAt - 2500);
    segment.endedAt = platform::dateFromMillisecondsSince1970(newest->endedAt);
    segment.source = core::AudioSource::system;
    segment.speakerRole = core::SpeakerRole::remote;
    segment.speakerID = newest->speakerID;
    segment.text = "録音中の発言です、スケジュールの確認 " + std::to_string(number);
    const auto started = std::chrono::steady_clock::now();
    auto saved = store::saveCapture(**store, segment, newest->session, false, newest->app);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (!saved) {
      std::cerr << "the segment was not saved\n";
      return 1;
    }
    std::cout << "committed " << number << " " << ms << " ms" << std::endl;
  }
}
