#include "bench/generator/data_folder_generator.h"
#include "bench/generator/memory_items.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "bench/generator/automation_history.h"
#include "bench/generator/note_library.h"
#include "bench/generator/seeded_random.h"
#include "bench/generator/session_plan.h"
#include "core/automation/user_settings.h"
#include "platform/log/logger.h"
#include "platform/sql/connection.h"
#include "platform/sql/statement.h"
#include "platform/time/date.h"
#include "store/writer/capture_writes.h"
#include "store/writer/enrichment_writes.h"
#include "store/writer/event_writes.h"
#include "store/writer/job_queue.h"
#include "store/writer/settings_rows.h"
#include "store/writer/store.h"

namespace nuvaro::bench {
namespace {

using platform::Connection;
using store::StoreWriteError;

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMinute = 60'000;
// 2023-01-01 as days since 1970; the history covers 2023 to 2026.
constexpr std::int64_t kFirstDay = 19'358;
constexpr std::int64_t kDayCount = 365 + 366 + 365 + 365;
// Working hours 09:00 to 19:00 in Japan, which is 00:00 to 10:00 UTC.
constexpr std::int64_t kWorkingMinutesPerDay = 600;
// Segments written per capture transaction; enrichment follows per batch.
constexpr std::size_t kCapturesPerBatch = 100'000;

const platform::Logger& generatorLog() {
  static const platform::Logger logger("Generator");
  return logger;
}

std::string describe(const StoreWriteError& error) {
  switch (error.kind) {
    case store::StoreWriteErrorKind::database: return error.sql ? platform::describe(*error.sql) : "database error";
    case store::StoreWriteErrorKind::unwritableJson: return "a value could not be written as JSON";
    case store::StoreWriteErrorKind::invalidDate: return "an instant outside the stored range";
  }
  return "write failed";
}

GenerateError writeFailure(std::string_view step, const StoreWriteError& error) {
  return {GenerateErrorKind::write, std::string(step) + ": " + describe(error)};
}

GenerateError writeFailure(std::string_view step, const platform::SqlError& error) {
  return {GenerateErrorKind::write, std::string(step) + ": " + platform::describe(error)};
}

// Session lengths in segments, summing to `total`: some too short to
// enrich, many short calls, long meetings now and then.
std::vector<std::int64_t> drawSessionSizes(SeededRandom& random, std::int64_t total) {
  std::vector<std::int64_t> sizes;
  for (std::int64_t left = total; left > 0;) {
    const auto r = random.below(100);
    std::int64_t size = r < 8    ? random.between(1, 2)
                        : r < 30 ? random.between(3, 15)
                        : r < 80 ? random.between(16, 60)
                                 : random.between(61, 150);
    size = std::min(size, left);
    sizes.push_back(size);
    left -= size;
  }
  return sizes;
}

// Monday to Friday of the covered years, as days since 1970.
std::vector<std::int64_t> workingDays() {
  std::vector<std::int64_t> days;
  for (std::int64_t day = kFirstDay; day < kFirstDay + kDayCount; ++day) {
    const std::int64_t weekday = (day + 4) % 7;  // 1970-01-01 was a Thursday; 0 is Sunday
    if (weekday != 0 && weekday != 6) days.push_back(day);
  }
  return days;
}

// The start of session `index` of `count`: spread evenly over the working
// hours, with some jitter, so the history reads oldest to newest.
std::int64_t sessionStart(SeededRandom& random, const std::vector<std::int64_t>& days, std::size_t index,
                          std::size_t count) {
  const auto minutes = static_cast<std::int64_t>(days.size()) * kWorkingMinutesPerDay;
  const auto spacing = std::max<std::int64_t>(1, minutes / static_cast<std::int64_t>(count));
  const std::int64_t slot =
      std::min(minutes - 1, minutes * static_cast<std::int64_t>(index) / static_cast<std::int64_t>(count) +
                                static_cast<std::int64_t>(random.below(static_cast<std::uint64_t>(spacing / 2 + 1))));
  const std::int64_t day = days[static_cast<std::size_t>(slot / kWorkingMinutesPerDay)];
  return day * kDay + (slot % kWorkingMinutesPerDay) * kMinute + static_cast<std::int64_t>(random.below(60'000));
}

platform::Date dateOf(std::int64_t milliseconds) { return platform::dateFromMillisecondsSince1970(milliseconds); }

std::expected<void, GenerateError> writeSettings(store::Store& store, const GeneratorOptions& options) {
  auto rows = core::UserSettings::defaults().keyValues();
  if (!rows) return std::unexpected(GenerateError{GenerateErrorKind::write, "settings: default rows unwritable"});
  if (auto saved = store::saveSettingsRows(store, *rows); !saved) return std::unexpected(writeFailure("settings", saved.error()));
  store::SettingChanges flags;
  using Key = core::UserSettings::Key;
  if (options.externalToolAccess) flags[std::string(Key::externalToolAccessEnabled)] = "1";
  if (options.externalToolBrainWrite) flags[std::string(Key::externalToolBrainWriteEnabled)] = "1";
  if (auto saved = store.setSetting(flags); !saved) return std::unexpected(writeFailure("settings", saved.error()));
  return {};
}

struct PendingOutcome {
  std::string sessionID;
  std::int64_t atMilliseconds = 0;
};

// The newest decision event on each project, by project name.
using LastDecisions = std::map<std::string, std::string>;

// The host judges new events right after enrichment. Here a session's first
// decision on a project now and then replaces the latest earlier decision on
// that project, so the history holds replace chains (and their threads).
// The batch's jobs are claimed first and judged oldest session first, so a
// link always points back in time.
std::expected<void, GenerateError> judgeSupersedes(store::Store& store, SeededRandom& random,
                                                   const std::vector<PlannedSession>& batch, LastDecisions& last) {
  std::map<std::string, std::size_t> order;
  std::int64_t now = 0;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    order[batch[i].id] = i;
    now = std::max(now, batch[i].enrichedAtMilliseconds);
  }
  std::vector<store::SupersedeJob> jobs;
  while (true) {
    auto claimed = store::claimSupersedeJob(store, dateOf(now));
    if (!claimed) return std::unexpected(writeFailure("supersede", claimed.error()));
    if (!*claimed) break;
    jobs.push_back(std::move(**claimed));
  }
  std::sort(jobs.begin(), jobs.end(), [&](const auto& a, const auto& b) { return order[a.sessionID] < order[b.sessionID]; });

  for (const auto& job : jobs) {
    auto decisions = store.read([&](Connection& db) -> std::expected<std::vector<std::pair<std::string, std::string>>, platform::SqlError> {
      auto statement = db.prepare(
          "SELECT e.id, n.name FROM events e JOIN event_entities n ON n.event_id = e.id AND n.kind = 'project' "
          "WHERE e.session_id = ? AND e.kind = 'decision' ORDER BY e.said_at, e.text, n.name",
          job.sessionID);
      if (!statement) return std::unexpected(statement.error());
      return statement->fetchAll([](platform::Statement& row) -> std::expected<std::pair<std::string, std::string>, platform::SqlError> {
        auto id = row.text(0);
        if (!id) return std::unexpected(id.error());
        auto project = row.text(1);
        if (!project) return std::unexpected(project.error());
        return std::pair(std::move(*id), std::move(*project));
      });
    });
    if (!decisions) return std::unexpected(writeFailure("supersede", decisions.error()));
    std::vector<core::SupersedeChange> changes;
    std::set<std::string> judgedProjects;
    for (auto& [id, project] : *decisions) {
      if (!judgedProjects.insert(project).second) continue;
      if (auto older = last.find(project); older != last.end() && random.chance(400)) {
        changes.push_back({id, older->second});
      }
      last[project] = id;
    }
    auto completed = store::completeSupersedeJob(store, job, changes);
    if (!completed) return std::unexpected(writeFailure("supersede", completed.error()));
    if (!*completed) return std::unexpected(GenerateError{GenerateErrorKind::write, "supersede: judgement not stored"});
  }
  return {};
}

// The gaps, captures, enrichment results, supersede judgements and typed
// speaker names of one batch.
std::expected<void, GenerateError> writeBatch(store::Store& store, SeededRandom& random,
                                              std::vector<PlannedSession>& batch, LastDecisions& lastDecisions) {
  for (const auto& planned : batch) {
    if (!planned.gapBefore) continue;
    core::CaptureGap open = *planned.gapBefore;
    open.endedAt.reset();
    if (auto saved = store::openCaptureGap(store, open); !saved) return std::unexpected(writeFailure("gap", saved.error()));
    if (auto closed = store::closeCaptureGap(store, open.id, *planned.gapBefore->endedAt); !closed) {
      return std::unexpected(writeFailure("gap", closed.error()));
    }
  }

  std::vector<store::CaptureWrite> captures;
  for (auto& planned : batch) {
    for (auto& capture : planned.captures) captures.push_back(std::move(capture));
    planned.captures.clear();
  }
  if (auto saved = store::saveCaptures(store, captures); !saved) return std::unexpected(writeFailure("captures", saved.error()));

  auto enriched = store.write([&](Connection& db) -> std::expected<void, StoreWriteError> {
    for (const auto& planned : batch) {
      if (planned.outcome != EnrichmentOutcome::enriched) continue;
      if (auto written = store::writeEnrichmentResult(db, planned.id, *planned.result, planned.destination,
                                                      planned.enrichedAtMilliseconds);
          !written) {
        return written;
      }
    }
    return {};
  });
  if (!enriched) return std::unexpected(writeFailure("enrichment", enriched.error()));

  if (auto judged = judgeSupersedes(store, random, batch, lastDecisions); !judged) return judged;

  for (const auto& planned : batch) {
    for (const auto& name : planned.userSpeakerNames) {
      if (auto named = store::setSpeakerUserName(store, name.speakerKey, planned.id, name.name); !named) {
        return std::unexpected(writeFailure("speaker name", named.error()));
      }
    }
  }
  return {};
}

// Each failed session goes through the queue as the host would take it: its
// job is queued, claimed and failed for good. No other enrichment job is
// pending at this point, so the claim hands out exactly that session's job.
std::expected<void, GenerateError> failEnrichments(store::Store& store, const std::vector<PendingOutcome>& failed) {
  for (const auto& session : failed) {
    const platform::Date now = dateOf(session.atMilliseconds);
    if (auto queued = store::enqueueEnrichment(store, session.sessionID, now); !queued) {
      return std::unexpected(writeFailure("failed enrichment", queued.error()));
    }
    auto claimed = store::claimEnrichmentJob(store, now);
    if (!claimed) return std::unexpected(writeFailure("failed enrichment", claimed.error()));
    if (!*claimed || (*claimed)->sessionID != session.sessionID) {
      return std::unexpected(GenerateError{GenerateErrorKind::write, "failed enrichment: another job was claimed"});
    }
    if (auto ended = store::failEnrichmentJob(store, **claimed, true, now); !ended) {
      return std::unexpected(writeFailure("failed enrichment", ended.error()));
    }
  }
  return {};
}

// Older commitments were dealt with: some done, a few dismissed.
std::expected<void, GenerateError> settleActionItems(store::Store& store, SeededRandom& random) {
  auto ids = store.read([](Connection& db) -> std::expected<std::vector<std::string>, platform::SqlError> {
    auto statement = db.prepare("SELECT id FROM action_items ORDER BY rowid");
    if (!statement) return std::unexpected(statement.error());
    return statement->fetchAll([](platform::Statement& row) { return row.text(0); });
  });
  if (!ids) return std::unexpected(writeFailure("action items", ids.error()));
  for (const auto& id : *ids) {
    const auto r = random.below(100);
    if (r >= 38) continue;
    const auto status = r < 30 ? core::ActionStatus::done : core::ActionStatus::dismissed;
    if (auto set = store::setActionItemStatus(store, id, status); !set) {
      return std::unexpected(writeFailure("action items", set.error()));
    }
  }
  return {};
}

std::expected<GeneratedCounts, platform::SqlError> readCounts(store::Store& store) {
  return store.read([](Connection& db) -> std::expected<GeneratedCounts, platform::SqlError> {
    GeneratedCounts counts;
    const std::pair<const char*, std::int64_t*> queries[] = {
        {"SELECT COUNT(*) FROM sessions", &counts.sessions},
        {"SELECT COUNT(*) FROM transcript_segments", &counts.segments},
        {"SELECT COUNT(*) FROM sessions WHERE summary <> ''", &counts.enrichedSessions},
        {"SELECT COUNT(*) FROM sessions WHERE enrichment_failed = 1", &counts.failedSessions},
        {"SELECT COUNT(*) FROM action_items", &counts.actionItems},
        {"SELECT COUNT(*) FROM events", &counts.events},
        {"SELECT COUNT(*) FROM capture_gaps", &counts.captureGaps},
        {"SELECT COUNT(*) FROM notes", &counts.notes},
        {"SELECT COUNT(*) FROM note_chunks", &counts.noteChunks},
        {"SELECT COUNT(*) FROM attachments", &counts.attachments},
    };
    for (const auto& [sql, target] : queries) {
      auto statement = db.prepare(sql);
      if (!statement) return std::unexpected(statement.error());
      auto stepped = statement->step();
      if (!stepped) return std::unexpected(stepped.error());
      auto value = statement->int64(0);
      if (!value) return std::unexpected(value.error());
      *target = *value;
    }
    return counts;
  });
}

// The notes library over the whole history, linked to sessions of it.
std::expected<void, GenerateError> writeNotes(store::Store& store, SeededRandom& random, std::int64_t segmentCount,
                                              std::int64_t lastEnd) {
  using SessionStart = std::pair<std::string, std::int64_t>;
  auto sessions = store.read([](Connection& db) -> std::expected<std::vector<SessionStart>, platform::SqlError> {
    auto select = db.prepare("SELECT id, started_at FROM sessions ORDER BY started_at, id");
    if (!select) return std::unexpected(select.error());
    return select->fetchAll([](platform::Statement& row) -> std::expected<SessionStart, platform::SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto startedAt = row.int64(1);
      if (!startedAt) return std::unexpected(startedAt.error());
      return SessionStart(std::move(*id), *startedAt);
    });
  });
  if (!sessions) return std::unexpected(writeFailure("sessions for notes", sessions.error()));
  NoteLibraryPlan plan{noteCountFor(segmentCount), std::move(*sessions), kFirstDay * kDay, lastEnd};
  return writeNoteLibrary(store, random, plan);
}

}  // namespace

std::expected<GeneratedCounts, GenerateError> generateDataFolder(const GeneratorOptions& options) {
  if (options.segmentCount < 1) return std::unexpected(GenerateError{GenerateErrorKind::invalidOptions, "segment count below 1"});
  std::error_code ignored;
  if (std::filesystem::exists(options.dataFolder / store::kDatabaseFileName, ignored)) {
    return std::unexpected(GenerateError{GenerateErrorKind::existingDatabase, "the folder already holds a database"});
  }
  auto opened = store::Store::openInDataFolder(options.dataFolder);
  if (!opened) {
    std::string detail = "store could not be opened";
    if (opened.error().sql) detail += ": " + platform::describe(*opened.error().sql);
    return std::unexpected(GenerateError{GenerateErrorKind::storeOpen, detail});
  }
  store::Store& store = **opened;
  // A page cache large enough for the segment indexes keeps inserts of
  // random ids from re-reading pages; it changes nothing in the file.
  auto cached = store.dbPool().barrierWriteWithoutTransaction(
      [](Connection& db) { return db.execute("PRAGMA cache_size = -262144"); });
  if (!cached) return std::unexpected(writeFailure("cache size", cached.error()));
  if (auto settings = writeSettings(store, options); !settings) return std::unexpected(settings.error());

  SeededRandom random(options.seed);
  const std::vector<std::int64_t> sizes = drawSessionSizes(random, options.segmentCount);
  const std::vector<std::int64_t> days = workingDays();
  const std::size_t count = sizes.size();
  const std::size_t recentFrom = count >= 4 ? count - std::max<std::size_t>(1, count * 15 / 1000) : count;

  std::vector<PendingOutcome> failed;
  std::vector<std::string> waiting;
  LastDecisions lastDecisions;
  std::int64_t lastEnd = 0;
  std::int64_t written = 0;
  for (std::size_t next = 0; next < count;) {
    std::vector<PlannedSession> batch;
    std::size_t captures = 0;
    while (next < count && captures < kCapturesPerBatch) {
      const SessionShape shape{sizes[next], sessionStart(random, days, next, count), next >= recentFrom, next};
      PlannedSession planned = planSession(random, shape);
      captures += planned.captures.size();
      written += shape.segmentCount;
      lastEnd = std::max(lastEnd, planned.endedAtMilliseconds);
      if (planned.outcome == EnrichmentOutcome::failed) failed.push_back({planned.id, planned.enrichedAtMilliseconds});
      if (planned.outcome == EnrichmentOutcome::waiting) waiting.push_back(planned.id);
      batch.push_back(std::move(planned));
      ++next;
    }
    if (auto stored = writeBatch(store, random, batch, lastDecisions); !stored) return std::unexpected(stored.error());
    std::ostringstream progress;
    progress << "generated " << written << " of " << options.segmentCount << " segments (" << next << " sessions)";
    generatorLog().info(progress.str());
  }

  if (auto ended = failEnrichments(store, failed); !ended) return std::unexpected(ended.error());
  // The newest sessions still wait for enrichment; those too short to enrich
  // are marked so by the queue itself.
  const std::int64_t queuedAt = lastEnd + 60 * kMinute;
  auto queued = store.write([&](Connection& db) -> std::expected<void, platform::SqlError> {
    for (const auto& id : waiting) {
      if (auto done = store::enqueueEnrichmentJobs(db, store::sessionIDCondition(id), queuedAt); !done) return done;
    }
    return {};
  });
  if (!queued) return std::unexpected(writeFailure("waiting sessions", queued.error()));
  if (auto settled = settleActionItems(store, random); !settled) return std::unexpected(settled.error());
  if (auto runs = writeAutomationHistory(store, random); !runs) {
    return std::unexpected(writeFailure("automation runs", runs.error()));
  }
  if (auto memory = writeMemoryItems(store, random, options.memoryItemCount, queuedAt); !memory) {
    return std::unexpected(memory.error());
  }
  if (auto notes = writeNotes(store, random, options.segmentCount, lastEnd); !notes) {
    return std::unexpected(notes.error());
  }
  if (auto optimized = store.optimizeAndCheckpoint(); !optimized) {
    return std::unexpected(writeFailure("optimize", optimized.error()));
  }

  auto counts = readCounts(store);
  if (!counts) return std::unexpected(writeFailure("counts", counts.error()));
  std::ostringstream done;
  done << "generated " << counts->sessions << " sessions, " << counts->segments << " segments, "
       << counts->actionItems << " action items, " << counts->events << " events, " << counts->notes << " notes, "
       << counts->noteChunks << " note chunks, " << counts->attachments << " attachments";
  generatorLog().notice(done.str());
  return *counts;
}

}  // namespace nuvaro::bench
