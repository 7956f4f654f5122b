// The conversation-log import: finished, changed Claude Code and Codex logs
// in a folder become memory sources through the host's language model and
// the memory importer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "core/memory/brain_input.h"
#include "platform/time/date.h"
#include "store/memory/brain_log.h"
#include "store/memory/brain_extract.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// What one run did: conversations sent and imported, the items they gave,
// conversations without usable turns stored as such, failed model calls or
// imports, and logs too large or unreadable.
struct BrainConversationsReport {
  std::int64_t sent = 0;
  std::int64_t claims = 0;
  std::int64_t skipped = 0;
  std::int64_t failed = 0;
  std::int64_t tooLarge = 0;
  std::int64_t unreadable = 0;
  bool operator==(const BrainConversationsReport&) const = default;
};

class BrainConversations {
 public:
  using Log = BrainLog;

  static constexpr std::int64_t maxModelCalls = 20;
  static constexpr std::size_t maxClaims = 10;
  static constexpr std::size_t maxFileBytes = 20971520;
  static constexpr double youngestSeconds = 3600;
  static constexpr double oldestSeconds = 1209600;

  // The import of `input`'s logs under `root`. Without `log`, lines go to
  // the log under "BrainInbox".
  BrainConversations(std::shared_ptr<Store> store, core::BrainInput input, std::filesystem::path root, Log log = {});

  // Walks the folder (no link followed, two levels for Claude Code, four
  // for Codex), takes the logs unchanged for an hour and changed within 14
  // days, newest first, and sends those with new lines to `extract`, at
  // most 20 calls; a failure that means the model cannot work stops the
  // sending. Writes one summary line. Never fails.
  BrainConversationsReport run(platform::Date now, const BrainExtract& extract);

 private:
  std::shared_ptr<Store> store_;
  core::BrainInput input_;
  std::filesystem::path root_;
  Log log_;
};

}  // namespace nuvaro::store
