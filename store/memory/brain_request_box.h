// The memory request box: the application's end of the request folder
// beside the database. Each pass applies every waiting request file through
// the applier, writes one result file per request and removes the request.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_request_applier.h"
#include "store/memory/brain_log.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The request folder inside the data folder, and the result folder inside it.
inline constexpr std::string_view brainRequestsFolderName = "brain-requests";
inline constexpr std::string_view brainResultsFolderName = "results";

class BrainRequestBox {
 public:
  using Log = BrainLog;

  // A request file larger than this is never read.
  static constexpr std::size_t maxRequestBytes = 65536;
  // Temporary files and uncollected results older than this are removed.
  static constexpr double staleSeconds = 3600;

  // Without `log`, lines go to the unified log under "BrainInbox".
  explicit BrainRequestBox(std::shared_ptr<Store> store, Log log = {});

  // Creates the request folder and its result folder (0700, checked, no
  // link followed) and makes both owner-only. Fails with the first file
  // error.
  std::expected<void, platform::FileError> prepareFolders() const;

  // One pass at `now`: finishes a deletion of everything whose marker is
  // still there (finishDeletionOfEverything), sweeps stale files, then applies every
  // request in ascending name order under the store's brainLock, writing
  // its result and removing it. A request whose change writes something
  // keeps its answer under a name of its own before the change commits
  // (results/.ID.TIME.pending); the request file goes after the commit and
  // the answer is then moved into place, so a request seen again after the
  // process ended in between gets that first answer when its change is in
  // the store (and is applied afresh when it was rolled back), and a kept
  // answer whose request is gone is moved into place. Returns the ids of the
  // applied requests in order. Never fails: trouble becomes a refused
  // result, a removed file or a log line.
  std::vector<platform::UUID> process(BrainRequestGate gate, platform::Date now) const;

  // Removes every entry of the request folder and of the result folder,
  // keeping the result folder. Failures are logged.
  void removeAllRequestFiles() const;

 private:
  void write(std::string_view line) const;

  std::shared_ptr<Store> store_;
  Log log_;
};

}  // namespace nuvaro::store
