#include "store/memory/brain_request_box.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/files/folder_handle.h"
#include "store/memory/data_deletion.h"
#include "store/writer/pause_points.h"

namespace nuvaro::store {
namespace {

using platform::FileErrorKind;
using platform::FolderHandle;
using core::BrainRequestResult;

constexpr std::string_view kRemoveFailed = "brain request: a file could not be removed";
constexpr std::string_view kResultFailed = "brain request: a result could not be written";

// What reading one request file gave.
struct ReadRequest {
  enum class Kind { contents, gone, rejected };
  Kind kind = Kind::rejected;
  std::string contents = {};
  std::optional<platform::Date> modifiedAt = std::nullopt;
};

platform::Date dateOf(const struct timespec& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9 -
         platform::kSecondsFrom1970To2001;
}

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  return text;
}

// Opens the request without following a link and checks the open
// descriptor, so that nothing can be swapped in between the check and the
// read; reads at most one byte more than the limit.
ReadRequest readRequest(const FolderHandle& folder, std::string_view name) {
  auto file = folder.openFile(name, O_RDONLY | O_NONBLOCK);
  if (!file) return {file.error().kind == FileErrorKind::notFound ? ReadRequest::Kind::gone : ReadRequest::Kind::rejected};
  struct stat status {};
  if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > BrainRequestBox::maxRequestBytes) {
    return {ReadRequest::Kind::rejected};
  }
  std::string contents(BrainRequestBox::maxRequestBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < contents.size()) {
    const ssize_t count = ::read(file->get(), contents.data() + filled, contents.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return {ReadRequest::Kind::rejected};
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  if (filled == 0 || filled > BrainRequestBox::maxRequestBytes) return {ReadRequest::Kind::rejected};
  contents.resize(filled);
  return {ReadRequest::Kind::contents, std::move(contents), dateOf(status.st_mtim)};
}

// The modification time of the entry itself (a link is not followed).
std::optional<platform::Date> modificationDate(const FolderHandle& folder, const std::string& name) {
  struct stat status {};
  if (::fstatat(folder.descriptor(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return dateOf(status.st_mtim);
}

std::optional<FolderHandle> requestFolder(const Store& store, FolderHandle::Missing missing) {
  auto data = FolderHandle::open(store.directory(), FolderHandle::Missing::fail);
  if (!data) return std::nullopt;
  auto folder = data->folder(brainRequestsFolderName, missing);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

// An answer kept in the result folder before its request's change
// committed, named "." + the request id in lower case + "." + the time of
// the change (milliseconds since 1970, the pass's `now`) + ".pending"; its
// bytes are the result file's, so that putting it in place is one rename.
struct PendingAnswer {
  std::string name;
  std::string id;  // lower case
  std::int64_t appliedAt = 0;
};

constexpr std::string_view kPendingSuffix = ".pending";

std::string pendingName(const std::string& id, std::int64_t appliedAt) {
  return "." + id + "." + std::to_string(appliedAt) + std::string(kPendingSuffix);
}

// The kept answer `name` stands for; none for any other name.
std::optional<PendingAnswer> pendingAnswer(const std::string& name) {
  if (!name.starts_with(".") || !name.ends_with(kPendingSuffix)) return std::nullopt;
  const std::string_view inner = std::string_view(name).substr(1, name.size() - 1 - kPendingSuffix.size());
  const std::size_t dot = inner.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto id = platform::UUID::parse(inner.substr(0, dot));
  const std::string_view time = inner.substr(dot + 1);
  std::int64_t appliedAt = 0;
  const auto [end, error] = std::from_chars(time.data(), time.data() + time.size(), appliedAt);
  if (!id || error != std::errc() || end != time.data() + time.size()) return std::nullopt;
  if (lowerCase(id->text()) != inner.substr(0, dot)) return std::nullopt;
  return PendingAnswer{name, std::string(inner.substr(0, dot)), appliedAt};
}

}  // namespace

BrainRequestBox::BrainRequestBox(std::shared_ptr<Store> store, Log log)
    : store_(std::move(store)), log_(brainLogOrDefault(std::move(log))) {}

void BrainRequestBox::write(std::string_view line) const { log_(line); }

std::expected<void, platform::FileError> BrainRequestBox::prepareFolders() const {
  auto data = FolderHandle::open(store_->directory(), FolderHandle::Missing::fail);
  if (!data) return std::unexpected(data.error());
  auto requests = data->folder(brainRequestsFolderName, FolderHandle::Missing::create);
  if (!requests) return std::unexpected(requests.error());
  auto results = requests->folder(brainResultsFolderName, FolderHandle::Missing::create);
  if (!results) return std::unexpected(results.error());
  // On the open handles: a folder that existed with wider permissions is
  // narrowed, and no link can redirect the change.
  for (const FolderHandle* folder : {&*requests, &*results}) {
    if (::fchmod(folder->descriptor(), 0700) != 0) return std::unexpected(platform::fileErrorFromErrno(errno));
  }
  return {};
}

namespace {

// One pass of the box over its folder at `now`.
class RequestPass {
 public:
  RequestPass(std::shared_ptr<Store> store, const BrainLog& log, BrainRequestGate gate, platform::Date now,
              FolderHandle requests)
      : store_(std::move(store)), log_(log), gate_(gate), now_(now), requests_(std::move(requests)) {}

  // The sweep: dot-files of the request folder and every result older than
  // an hour. Kept answers stay: each goes when its request is answered,
  // however long the host was away.
  void sweep() {
    auto results = requests_.folder(brainResultsFolderName, FolderHandle::Missing::fail);
    for (const FolderHandle* folder : {&requests_, results ? &*results : nullptr}) {
      if (!folder) continue;
      const bool isRequestFolder = folder == &requests_;
      for (const std::string& name : folder->entries().value_or(std::vector<std::string>{})) {
        if (name == brainResultsFolderName && isRequestFolder) continue;
        if (isRequestFolder && !name.starts_with(".")) continue;
        if (!isRequestFolder && pendingAnswer(name)) continue;
        const auto modified = modificationDate(*folder, name);
        if (modified && now_ - *modified > BrainRequestBox::staleSeconds) remove(*folder, name);
      }
    }
  }

  // Applies every waiting request in name order, after putting in place the
  // answers kept for requests already gone. Returns the applied ids.
  std::vector<platform::UUID> run() {
    const std::vector<std::string> names = requests_.entries().value_or(std::vector<std::string>{});
    findKeptAnswers();
    std::set<std::string> waiting;
    for (const std::string& name : names) {
      if (auto id = requestID(name)) waiting.insert(lowerCase(id->text()));
    }
    for (const auto& [stem, answers] : keptAnswers_) {
      if (!waiting.contains(stem)) publishOrphan(stem, answers.back());
    }
    for (const std::string& name : names) {
      if (name == brainResultsFolderName || name.starts_with(".")) continue;
      const auto id = requestID(name);
      if (!id) {
        remove(requests_, name);
        continue;
      }
      if (auto result = handle(name, *id)) report(*id, *result);
    }
    return std::move(appliedIDs_);
  }

 private:
  // The id of a request file's name (a UUID stem, either case, and ".json").
  static std::optional<platform::UUID> requestID(const std::string& name) {
    if (!name.ends_with(".json")) return std::nullopt;
    return platform::UUID::parse(std::string_view(name).substr(0, name.size() - 5));
  }

  void findKeptAnswers() {
    auto results = requests_.folder(brainResultsFolderName, FolderHandle::Missing::fail);
    if (!results) return;
    for (const std::string& name : results->entries().value_or(std::vector<std::string>{})) {
      if (auto kept = pendingAnswer(name)) keptAnswers_[kept->id].push_back(std::move(*kept));
    }
  }

  // An answer kept for a request that is gone: the request was removed after
  // its change committed, and only the answer's move into place was left.
  void publishOrphan(const std::string& stem, const PendingAnswer& answer) {
    std::optional<BrainRequestResult> result;
    {
      std::lock_guard lock(store_->brainLock());
      auto results = requests_.folder(brainResultsFolderName, FolderHandle::Missing::fail);
      if (!results) return;
      // Put in place meanwhile by another pass.
      auto text = results->readFile(answer.name, BrainRequestBox::maxRequestBytes);
      if (!text) return;
      publish(*results, answer);
      if (auto decoded = BrainRequestResult::decode(*text)) result = *decoded;
    }
    if (auto id = platform::UUID::parse(stem); id && result) report(*id, *result);
  }

  // Reads, applies and answers the request `name`, under the brainLock;
  // its result, none when it got no result.
  std::optional<BrainRequestResult> handle(const std::string& name, const platform::UUID& id) {
    std::lock_guard lock(store_->brainLock());
    const ReadRequest read = readRequest(requests_, name);
    if (read.kind == ReadRequest::Kind::gone) return std::nullopt;
    if (read.kind == ReadRequest::Kind::rejected) {
      remove(requests_, name);
      return std::nullopt;
    }
    const std::string stem = lowerCase(id.text());
    auto results = requests_.folder(brainResultsFolderName, FolderHandle::Missing::create);
    const BrainRequestApplier applier{store_, now_};

    if (auto kept = keptAnswers_.find(stem); kept != keptAnswers_.end() && results) {
      auto earlier = earlierAnswer(applier, *results, read, id, kept->second);
      if (!earlier) return std::nullopt;  // the store could not be read: the request waits for the next pass
      if (*earlier) {
        auto text = results->readFile((*earlier)->name, BrainRequestBox::maxRequestBytes);
        remove(requests_, name);
        publish(*results, **earlier);
        if (!text) return std::nullopt;
        auto decoded = BrainRequestResult::decode(*text);
        if (!decoded) return std::nullopt;
        return *decoded;
      }
    }

    // A change that writes something keeps its answer under a name of its
    // own before it commits, so that the request, if seen again, gets this
    // answer and is not applied twice.
    std::optional<PendingAnswer> pending;
    const BrainAnswerBeforeCommit keep = [&](const BrainRequestResult& answer) {
      auto appliedAt = brainMilliseconds(now_);
      auto encoded = answer.encode();
      if (!results || !appliedAt || !encoded) return;
      PendingAnswer made{pendingName(stem, *appliedAt), stem, *appliedAt};
      if (results->createFile(made.name, *encoded)) pending = std::move(made);
      store_->pauseAt(PausePoint::requestAnswerWritten);
    };
    BrainRequestResult result;
    auto checked = core::BrainRequest::checked(read.contents, gate_ == BrainRequestGate::allowed);
    if (!checked) {
      result = BrainRequestResult::refused(checked.error());
    } else {
      auto answer = applier.apply(*checked, id, read.modifiedAt.value_or(now_), keep);
      result = answer ? *answer : BrainRequestResult::refused(BrainRequestResult::Reason::storeError);
    }
    if (pending && result.reason == BrainRequestResult::Reason::storeError) {
      // The transaction failed after the answer was kept: nothing committed.
      remove(*results, pending->name);
      pending.reset();
    }
    if (pending) {
      // The request goes first: a pass that ends now leaves an answer whose
      // request is gone, put in place by the next pass.
      store_->pauseAt(PausePoint::requestCommitted);
      remove(requests_, name);
      store_->pauseAt(PausePoint::requestRemoved);
      publish(*results, *pending);
    } else {
      writeResult(results, stem, result);
      remove(requests_, name);
    }
    return result;
  }

  // Of the answers kept for the request `read` before, the one whose change
  // is in the store (the others, rolled back, are removed); none when no
  // change of them committed; a failure when the store could not be read.
  std::expected<std::optional<PendingAnswer>, BrainWriteError> earlierAnswer(const BrainRequestApplier& applier,
                                                                           const FolderHandle& results,
                                                                           const ReadRequest& read,
                                                                           const platform::UUID& id,
                                                                           const std::vector<PendingAnswer>& kept) {
    // It was applied before, so it passed the gate then.
    auto request = core::BrainRequest::checked(read.contents, true);
    std::optional<PendingAnswer> committed;
    std::optional<BrainWriteError> failure;
    for (const PendingAnswer& pending : kept) {
      std::expected<bool, BrainWriteError> applied = false;
      if (request) applied = applier.isApplied(*request, id, pending.appliedAt);
      if (!applied) {
        failure = applied.error();
      } else if (*applied && !committed) {
        committed = pending;
      } else {
        remove(results, pending.name);
      }
    }
    if (!committed && failure) return std::unexpected(*failure);
    return committed;
  }

  void writeResult(const std::expected<FolderHandle, platform::FileError>& results, const std::string& stem,
                   const BrainRequestResult& result) {
    const std::string finalName = stem + ".json";
    const std::string temporaryName = "." + stem + ".tmp";
    auto encoded = result.encode();
    if (!results || !encoded) {
      log_(kResultFailed);
      return;
    }
    (void)results->removeFile(temporaryName);
    if (auto created = results->createFile(temporaryName, *encoded); !created) {
      log_(kResultFailed);
    } else if (auto renamed = results->rename(temporaryName, finalName); !renamed) {
      log_(kResultFailed);
    }
  }

  // Puts a kept answer in place as the request's result, by one rename.
  void publish(const FolderHandle& results, const PendingAnswer& answer) {
    if (!results.rename(answer.name, answer.id + ".json")) log_(kResultFailed);
  }

  void remove(const FolderHandle& folder, const std::string& name) {
    auto removed = folder.removeItem(name);
    if (!removed && removed.error().kind != FileErrorKind::notFound) log_(kRemoveFailed);
  }

  // One line per answered request, after the lock is released.
  void report(const platform::UUID& id, const BrainRequestResult& result) {
    const bool isApplied = result.outcome == BrainRequestResult::Outcome::applied;
    std::string line = "brain request: " + id.text() + (isApplied ? " applied " : " refused ");
    line += result.reason ? std::string(rawValue(*result.reason)) : "-";
    log_(line);
    if (isApplied) appliedIDs_.push_back(id);
  }

  std::shared_ptr<Store> store_;
  const BrainLog& log_;
  BrainRequestGate gate_;
  platform::Date now_;
  FolderHandle requests_;
  std::map<std::string, std::vector<PendingAnswer>> keptAnswers_;
  std::vector<platform::UUID> appliedIDs_;
};

}  // namespace

std::vector<platform::UUID> BrainRequestBox::process(BrainRequestGate gate, platform::Date now) const {
  // A deletion of everything cut short would otherwise apply its requests.
  finishDeletionOfEverything(store_);
  auto requests = requestFolder(*store_, FolderHandle::Missing::fail);
  if (!requests) return {};
  RequestPass pass(store_, log_, gate, now, std::move(*requests));
  pass.sweep();
  return pass.run();
}

void BrainRequestBox::removeAllRequestFiles() const {
  auto requests = requestFolder(*store_, FolderHandle::Missing::fail);
  if (!requests) return;
  auto results = requests->folder(brainResultsFolderName, FolderHandle::Missing::fail);
  for (const FolderHandle* folder : {&*requests, results ? &*results : nullptr}) {
    if (!folder) continue;
    const bool isRequestFolder = folder == &*requests;
    for (const std::string& name : folder->entries().value_or(std::vector<std::string>{})) {
      if (isRequestFolder && name == brainResultsFolderName) continue;
      auto removed = folder->removeItem(name);
      if (!removed && removed.error().kind != FileErrorKind::notFound) write(kRemoveFailed);
    }
  }
}

}  // namespace nuvaro::store
