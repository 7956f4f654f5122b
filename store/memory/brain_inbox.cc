#include "store/memory/brain_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <variant>
#include <mutex>

#include "core/memory/brain_name.h"
#include "core/memory/brain_source.h"
#include "platform/files/folder_handle.h"
#include "platform/json/writer.h"
#include "store/memory/brain_importer.h"
#include "store/memory/data_deletion.h"

namespace nuvaro::store {
namespace {

using platform::FileErrorKind;
using platform::FolderHandle;

constexpr std::string_view kFileSuffix = ".jsonl";
constexpr std::string_view kErrorsSuffix = ".errors.json";

// A file that is no longer there when it is read or moved: nothing to do.
struct Gone {};

bool isBlankLine(std::string_view line) {
  return line.find_first_not_of("\t\n\r ") == std::string_view::npos;
}

// The name's stem and last extension (with its dot; empty when none).
std::pair<std::string, std::string> stemAndExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

bool exists(const FolderHandle& folder, const std::string& name) {
  auto kind = folder.itemKind(name);
  return kind || kind.error().kind != FileErrorKind::notFound;
}

class InboxRun {
 public:
  InboxRun(Store& store, const BrainInbox::Log& log, platform::Date now) : store_(store), log_(log), now_(now) {}

  // The inbox and its "Failed" folder, made 0700 when missing; a link in
  // either place is refused.
  bool prepareFolders() {
    auto data = FolderHandle::open(store_.directory(), FolderHandle::Missing::fail);
    if (!data) return false;
    auto inbox = data->folder(kBrainInboxFolderName, FolderHandle::Missing::create);
    if (!inbox || ::fchmod(inbox->descriptor(), 0700) != 0) return false;
    auto failed = inbox->folder(kBrainInboxFailedFolderName, FolderHandle::Missing::create);
    if (!failed) return false;
    inbox_ = std::move(*inbox);
    failed_ = std::move(*failed);
    return true;
  }

  void sweepFailed() {
    auto data = FolderHandle::open(store_.directory(), FolderHandle::Missing::fail);
    if (!data) return;
    auto inbox = data->folder(kBrainInboxFolderName, FolderHandle::Missing::fail);
    if (!inbox) return;
    auto failed = inbox->folder(kBrainInboxFailedFolderName, FolderHandle::Missing::fail);
    if (!failed) return;
    auto names = failed->entries();
    if (!names) return;
    const platform::Date cutoff = now_ - BrainInbox::failedLifetimeSeconds;
    for (const std::string& name : *names) {
      auto modified = failed->modificationTime(name);
      if (!modified || *modified >= cutoff) continue;
      remove(*failed, name);
    }
  }

  BrainInboxReport importWaitingFiles() {
    for (const std::string& name : pendingFiles()) {
      std::lock_guard lock(store_.brainLock());
      importFile(name);
    }
    const BrainInboxReport& r = report_;
    if (r != BrainInboxReport{}) {
      log_("brain inbox: added " + std::to_string(r.added) + " updated " + std::to_string(r.updated) + " unchanged " +
           std::to_string(r.unchanged) + " stale " + std::to_string(r.stale) + " refused " +
           std::to_string(r.refusedAsInstruction) + " failed lines " + std::to_string(r.failedLines) +
           " failed files " + std::to_string(r.failedFiles));
    }
    return report_;
  }

 private:
  // The ".jsonl" names of the inbox, oldest first (a time that cannot be
  // read counts as the distant past), at most 50. Dot-names are files still
  // being written.
  std::vector<std::string> pendingFiles() const {
    auto names = inbox_->entries();
    if (!names) return {};
    std::vector<std::pair<platform::Date, std::string>> waiting;
    for (const std::string& name : *names) {
      if (!name.ends_with(kFileSuffix) || name.starts_with(".")) continue;
      auto modified = inbox_->modificationTime(name);
      waiting.emplace_back(modified.value_or(-std::numeric_limits<double>::infinity()), name);
    }
    std::stable_sort(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (waiting.size() > BrainInbox::maxFilesPerRun) waiting.resize(BrainInbox::maxFilesPerRun);
    std::vector<std::string> chosen;
    for (auto& entry : waiting) chosen.push_back(std::move(entry.second));
    return chosen;
  }

  // The file's bytes, a whole-file reason, or Gone. The file is opened
  // without following a link, checked on its descriptor and read at most
  // one byte past the limit.
  std::variant<std::string, std::string_view, Gone> readFile(const std::string& name) const {
    auto bytes = inbox_->readFile(name, BrainInbox::maxFileBytes);
    if (bytes) return std::move(*bytes);
    switch (bytes.error().kind) {
      case FileErrorKind::notFound: return Gone{};
      case FileErrorKind::symbolicLink:
      case FileErrorKind::notRegularFile:
      case FileErrorKind::notAFolder: return std::string_view("not_regular_file");
      case FileErrorKind::tooLarge: return std::string_view("too_large");
      default: return std::string_view("unreadable");
    }
  }

  // The reason a line is rejected, or none when it was imported.
  std::optional<std::string> importLine(std::string_view line) {
    auto source = core::BrainSource::decodeLine(line, now_);
    if (!source) return std::string(core::rawValue(source.error()));
    // The system's own services (its imports, the user's entries, the MCP
    // server and connectors) are never taken from a dropped file: a line
    // naming one could otherwise replace what that service wrote.
    if (core::BrainName::isAcceptedService(source->origin.service)) return std::string("invalid_origin");
    auto imported = importBrainSource(store_, *source, now_);
    if (!imported) {
      return std::string(imported.error().kind == BrainWriteErrorKind::versionConflict ? "version_conflict"
                                                                                       : "store_error");
    }
    report_.refusedAsInstruction += imported->refusedAsInstruction;
    switch (imported->outcome) {
      case BrainImportOutcome::added: ++report_.added; break;
      case BrainImportOutcome::updated: ++report_.updated; break;
      case BrainImportOutcome::unchanged: ++report_.unchanged; break;
      case BrainImportOutcome::stale: ++report_.stale; break;
    }
    return std::nullopt;
  }

  void importFile(const std::string& name) {
    auto read = readFile(name);
    if (std::holds_alternative<Gone>(read)) return;
    if (auto* reason = std::get_if<std::string_view>(&read)) {
      ++report_.failedFiles;
      moveToFailed(name, {{0, std::string(*reason)}}, false);
      return;
    }
    std::string_view content = std::get<std::string>(read);
    std::vector<BrainInboxLineError> errors;
    std::int64_t number = 0;
    while (true) {
      const std::size_t end = content.find('\n');
      const std::string_view line = content.substr(0, end);
      ++number;
      if (!isBlankLine(line)) {
        if (auto reason = importLine(line)) errors.push_back({number, std::move(*reason)});
      }
      if (end == std::string_view::npos) break;
      content.remove_prefix(end + 1);
    }
    report_.failedLines += static_cast<std::int64_t>(errors.size());
    const bool storeFailed = std::any_of(errors.begin(), errors.end(), [](const auto& e) { return e.reason == "store_error"; });
    if (storeFailed) return;  // tried again by a later run
    if (errors.empty()) {
      remove(*inbox_, name);
    } else {
      moveToFailed(name, errors, true);
    }
  }

  // Moves the file into "Failed" under its name or the first free
  // "stem-N.extension", never replacing anything, then writes its errors file.
  void moveToFailed(const std::string& name, const std::vector<BrainInboxLineError>& errors, bool failedByLines) {
    const auto [stem, extension] = stemAndExtension(name);
    std::string destination;
    for (std::int64_t n = 0;; ++n) {
      destination = n == 0 ? name : stem + "-" + std::to_string(n) + extension;
      if (exists(*failed_, destination) || exists(*failed_, destination + std::string(kErrorsSuffix))) continue;
      auto moved = inbox_->moveWithoutReplacing(name, *failed_, destination);
      if (moved) break;
      if (moved.error().kind == FileErrorKind::alreadyExists) continue;  // taken meanwhile
      if (moved.error().kind != FileErrorKind::notFound) log_("brain inbox: a failed file could not be moved");
      return;
    }
    const std::string errorsName = destination + std::string(kErrorsSuffix);
    (void)failed_->createFile(errorsName, BrainInbox::errorsText(errors));
    (void)failed_->setModificationTime(errorsName, now_);
    if (failedByLines) (void)failed_->setModificationTime(destination, now_);
  }

  void remove(const FolderHandle& folder, const std::string& name) {
    auto removed = folder.removeItem(name);
    if (!removed && removed.error().kind != FileErrorKind::notFound) log_("brain inbox: a file could not be removed");
  }

  Store& store_;
  const BrainInbox::Log& log_;
  platform::Date now_;
  std::optional<FolderHandle> inbox_;
  std::optional<FolderHandle> failed_;
  BrainInboxReport report_;
};

}  // namespace

BrainInbox::BrainInbox(std::shared_ptr<Store> store, Log log) : store_(std::move(store)), log_(brainLogOrDefault(std::move(log))) {}

std::optional<BrainInboxReport> BrainInbox::run(bool enabled, const std::function<bool()>& shouldImport,
                                                platform::Date now) {
  // A deletion of everything cut short would otherwise have its files taken in again.
  finishDeletionOfEverything(store_);
  InboxRun inboxRun(*store_, log_, now);
  inboxRun.sweepFailed();
  if (!enabled || !shouldImport()) return std::nullopt;
  if (!inboxRun.prepareFolders()) {
    log_("brain inbox: the folder could not be made");
    return std::nullopt;
  }
  return inboxRun.importWaitingFiles();
}

std::string BrainInbox::errorsText(const std::vector<BrainInboxLineError>& errors) {
  std::string text = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += ',';
    text += "{\"line\":" + std::to_string(errors[i].line) + ",\"reason\":";
    text += platform::writeJsonString(errors[i].reason, false).value_or("\"\"");
    text += '}';
  }
  text += ']';
  return text;
}

}  // namespace nuvaro::store
