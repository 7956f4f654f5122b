/*
 * Brings agent logs into the store as memory sources, one log at a time and newest first. A run
 * reads what the store already knows of each conversation, gathers candidate files by name, age
 * and size, and drops those with nothing new before it spends a model call. A conversation's
 * version is its line count, which is how a log that has grown is told from one already imported.
 * The store's brain lock is held around each import and not during the model call. Failures are
 * counted or passed over rather than returned.
 */
#include "store/memory/brain_conversations.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "core/memory/agent_transcript.h"
#include "core/memory/brain_extraction.h"
#include "platform/files/folder_handle.h"
#include "store/memory/brain_importer.h"
#include "store/reader/brain_rows.h"

namespace nuvaro::store {
namespace {

using platform::FolderHandle;

constexpr std::string_view kLogExtension = "jsonl";
constexpr std::string_view kCodexPrefix = "rollout-";
constexpr std::size_t kCodexIDLength = 36;

// One log chosen for the run, with the folder it was found in.
struct LogFile {
  // Keeps the folder open after the finder is gone, since run reads the log through this handle.
  std::shared_ptr<const FolderHandle> folder;
  std::string name;
  std::string id;
  platform::Date modified = 0;
};

// Gives the part after the last dot, without the dot: "a.b.jsonl" gives "jsonl". A name whose only
// dot comes first, such as ".jsonl", has no extension.
std::string_view extensionOf(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// The conversation's external id from the file name; none when it has none.
std::optional<std::string> conversationID(core::BrainInput input, std::string_view name) {
  // The caller must have checked the extension, or this subtraction could wrap. For "a.jsonl" it
  // is 7 - 5 - 1, leaving "a".
  const std::string_view stem = name.substr(0, name.size() - kLogExtension.size() - 1);
  switch (input) {
    case core::BrainInput::claudeCode:
      if (stem.empty()) return std::nullopt;
      return std::string(stem);
    case core::BrainInput::codex:
      // The id is the last 36 characters of the stem, so a stem of 64 has it from position 28. The
      // size check keeps that position from wrapping.
      if (!stem.starts_with(kCodexPrefix) || stem.size() < kCodexIDLength) return std::nullopt;
      return std::string(stem.substr(stem.size() - kCodexIDLength));
    case core::BrainInput::meetings:
      break;
  }
  return std::nullopt;
}

// Good for one search: find moves the list out. The report is held by reference and must outlive
// the finder.
class LogFinder {
 public:
  LogFinder(core::BrainInput input, platform::Date now, BrainConversationsReport& report)
      : input_(input), now_(now), report_(report),
        deepest_(input == core::BrainInput::codex ? 4 : 2) {}

  // A root that cannot be opened gives an empty list. Newest first matters because the run may
  // reach its call limit before the end; logs of equal time stay in the order they were met.
  std::vector<LogFile> find(const std::filesystem::path& root) {
    auto folder = FolderHandle::open(root, FolderHandle::Missing::fail);
    if (folder) walk(std::make_shared<const FolderHandle>(std::move(*folder)), 1);
    std::stable_sort(found_.begin(), found_.end(), [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
    return std::move(found_);
  }

 private:
  // The entries of `folder` at `level`, in name order; a folder is entered
  // (through its own handle, never through a link) where it is met.
  void walk(const std::shared_ptr<const FolderHandle>& folder, int level) {
    auto names = folder->entries();
    if (!names) return;
    for (const std::string& name : *names) {
      auto kind = folder->itemKind(name);
      if (!kind) continue;
      if (*kind == FolderHandle::ItemKind::folder) {
        // The root is level 1, so with a deepest level of 2 its direct subfolders are entered and
        // theirs are not.
        if (level < deepest_) {
          if (auto inner = folder->folder(name, FolderHandle::Missing::fail)) {
            walk(std::make_shared<const FolderHandle>(std::move(*inner)), level + 1);
          }
        }
        continue;
      }
      consider(folder, name, level, *kind);
    }
  }

  void consider(const std::shared_ptr<const FolderHandle>& folder, const std::string& name, int level,
                FolderHandle::ItemKind kind) {
    if (extensionOf(name) != kLogExtension || level > deepest_) return;
    if (kind != FolderHandle::ItemKind::file) return;
    auto modified = folder->modificationTime(name);
    if (!modified) return;
    const double age = now_ - *modified;
    // Both bounds are themselves accepted. A log changed 1800 seconds ago is left for a later run,
    // as is one dated in the future, whose age is negative.
    if (age < BrainConversations::youngestSeconds || age > BrainConversations::oldestSeconds) return;
    auto id = conversationID(input_, name);
    if (!id) return;
    auto size = folder->itemSize(name);
    // Checked last, so that only logs which would otherwise be taken count as too large. An
    // unknown size lets the log through, as the read has the same limit.
    if (size && *size > BrainConversations::maxFileBytes) {
      ++report_.tooLarge;
      return;
    }
    found_.push_back({folder, name, std::move(*id), *modified});
  }

  core::BrainInput input_;
  platform::Date now_;
  BrainConversationsReport& report_;
  int deepest_;
  std::vector<LogFile> found_;
};

// A failed read counts as an empty map, so the run goes on as if no conversation had been imported
// yet.
template <class Map>
Map readOr(Store& store, const std::function<std::expected<Map, platform::SqlError>(platform::Connection&)>& read) {
  auto value = store.read(read);
  return value ? std::move(*value) : Map();
}

}  // namespace

BrainConversations::BrainConversations(std::shared_ptr<Store> store, core::BrainInput input, std::filesystem::path root,
                                       Log log)
    : store_(std::move(store)), input_(input), root_(std::move(root)), log_(brainLogOrDefault(std::move(log))) {}

BrainConversationsReport BrainConversations::run(platform::Date now, const BrainExtract& extract) {
  const std::string_view service = core::serviceName(input_);
  // Both maps are read once, keyed by conversation id, and are not updated by the imports below.
  const auto versions = readOr<std::map<std::string, std::int64_t>>(
      *store_, [&](platform::Connection& db) { return brainSourceVersions(db, service); });
  const auto received = readOr<std::map<std::string, platform::Date>>(
      *store_, [&](platform::Connection& db) { return brainSourceReceivedTimes(db, service); });

  BrainConversationsReport report;
  const std::vector<LogFile> files = LogFinder(input_, now, report).find(root_);
  bool stopped = false;
  for (const LogFile& file : files) {
    // Each model call ends as either sent or failed, so their sum is the number of calls made: 15
    // sent and 5 failed reach the limit of 20. Skipped conversations cost nothing.
    if (report.sent + report.failed >= maxModelCalls || stopped) break;
    // Compares times first, which spares reading a log that has not changed since it was received.
    if (auto time = received.find(file.id); time != received.end() && file.modified <= time->second) continue;

    // Never memory-mapped: a log its tool truncates meanwhile must not end
    // the process. A log grown past the limit since it was found is too large.
    auto bytes = file.folder->readFile(file.name, maxFileBytes);
    if (!bytes) {
      ++(bytes.error().kind == platform::FileErrorKind::tooLarge ? report.tooLarge : report.unreadable);
      continue;
    }
    const auto lines = static_cast<std::int64_t>(core::AgentTranscript::lineCount(*bytes));
    // With version 120 stored, a log of 120 lines or fewer is passed over even if its time is
    // newer, and one of 121 goes on. Neither this nor an empty log is counted.
    if (auto version = versions.find(file.id); lines == 0 || (version != versions.end() && version->second >= lines)) {
      continue;
    }
    const core::BrainOrigin origin{std::string(service), file.id, lines, std::min(now, file.modified), false};
    const auto turns = core::AgentTranscript::turns(*bytes, input_).value_or(std::vector<core::AgentTranscript::Turn>{});
    const auto input = core::BrainExtraction::conversationInput(turns, core::BrainExtraction::conversationLimit);

    // No model call is spent here. A failed import is left out of the failed count, which would
    // otherwise use up one of the calls.
    if (input.turnNumbers.empty()) {
      auto source = core::BrainExtraction::emptySource(origin, core::displayName(input_), now);
      if (!source) continue;
      std::lock_guard lock(store_->brainLock());
      if (importBrainSource(*store_, *source, now)) ++report.skipped;
      continue;
    }

    auto answer = extract(core::BrainExtraction::conversationPrompt(), input.text);
    if (!answer) {
      ++report.failed;
      // The failed call is already counted; the check at the top of the loop then ends the run.
      stopped = stopsExtraction(answer.error());
      continue;
    }
    // Only the turns that went into the text sent, as the answer can rest on no others.
    const std::set<std::int64_t> allowed(input.turnNumbers.begin(), input.turnNumbers.end());
    auto source = core::BrainExtraction::sources(*answer, origin, allowed, maxClaims, core::displayName(input_), now);
    if (!source) {
      ++report.failed;
      continue;
    }
    // Taken only once the answer is in, so that a slow model does not keep other holders of the
    // lock waiting.
    std::lock_guard lock(store_->brainLock());
    auto imported = importBrainSource(*store_, *source, now);
    if (!imported) {
      ++report.failed;
      continue;
    }
    ++report.sent;
    report.claims += static_cast<std::int64_t>(imported->itemIDs.size());
  }

  // Written even when no log was found, and made of counts alone, without file names or
  // conversation ids.
  log_("brain " + std::string(core::rawValue(input_)) + ": sent " + std::to_string(report.sent) + " claims " +
       std::to_string(report.claims) + " skipped " + std::to_string(report.skipped) + " failed " +
       std::to_string(report.failed) + " too_large " + std::to_string(report.tooLarge) + " unreadable " +
       std::to_string(report.unreadable));
  return report;
}

// Tells failures tied to one conversation, such as text that is too long, from those the next call
// would likely meet as well. A failure without a fallback does not stop the run.
bool stopsExtraction(const BrainExtractFailure& failure) {
  using F = core::EnrichmentFallback;
  if (!failure.fallback) return false;
  switch (*failure.fallback) {
    case F::invalidOutput:
    case F::tooLong: return false;
    case F::offline:
    case F::usageLimit:
    case F::loginRequired:
    case F::invalidKey:
    case F::timeout:
    case F::consentInvalid:
    case F::logUnavailable:
    case F::modelUnavailable: return true;
  }
  return false;
}

}  // namespace nuvaro::store
