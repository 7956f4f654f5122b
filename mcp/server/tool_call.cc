// MCPServer::callTool: finding the tool, the store gate, the access-log line
// written before any data leaves, and the size ladder of the reading tools.
#include <array>
#include <utility>

#include "core/automation/user_settings.h"
#include "mcp/catalog/tool_catalog.h"
#include "mcp/server/brain_requester.h"
#include "store/writer/attachment_files.h"
#include "mcp/server/mcp_server.h"
#include "mcp/server/reply_encoding.h"
#include "mcp/server/tool_runner.h"
#include "store/reader/brain_reads.h"
#include "platform/log/logger.h"
#include "store/writer/store.h"

namespace nuvaro::mcp {
namespace {

using json = nlohmann::json;
using Outcome = MCPAccessLog::Outcome;

struct LadderStep {
  int characterBudget;
  int itemLimit;
};

// Each step runs the tool with less room, until its result fits; the steps
// of one call share its reads (see MCPToolRunner::runStep).
constexpr std::array<LadderStep, 8> kSizeLadder{{
    {5000, 50},
    {2500, 50},
    {1000, 50},
    {1000, 25},
    {1000, 12},
    {1000, 6},
    {1000, 3},
    {1000, 1},
}};

// The largest encoded tool result sent, in characters.
constexpr std::size_t kReplyCharacterLimit = 11800;

// A session built under a smaller item limit than this is marked truncated.
constexpr int kFullItemLimit = 50;

// The page cache of the server's reader: 32 MB.
constexpr std::int64_t kKeptReaderCacheKiB = 32 * 1024;

const platform::Logger& serverLog() {
  static const platform::Logger logger(platform::kCategoryMCP);
  return logger;
}

// The statement of a restored item as the store shows it to the request's
// company; none when it cannot be read or is not shown, and the answer
// then leaves "restored" out.
MCPBrainRequester::RestoredStatement restoredStatementReader(const store::StoreReader& reader, platform::Date now) {
  return [reader, now](const platform::UUID& id, const std::optional<std::string>& company) -> std::optional<std::string> {
    auto spellings = store::brainCompanySpellings(reader, company);
    if (!spellings) return std::nullopt;
    auto detail = store::brainEntryDetail(reader, id, now, *spellings);
    if (!detail || !*detail) return std::nullopt;
    return (*detail)->entry.item.statement;
  };
}

}  // namespace

std::expected<store::StoreReader, MCPServer::Refusal> MCPServer::checkedStore(const store::StoreReader& reader,
                                                                             MCPToolName tool) const {
  auto state = reader.schemaState();
  if (!state) return std::unexpected(Refusal::storeUnavailable);
  switch (*state) {
    case store::StoreReader::SchemaState::older:
      return std::unexpected(Refusal::storeOlder);
    case store::StoreReader::SchemaState::newer:
      return std::unexpected(Refusal::storeNewer);
    case store::StoreReader::SchemaState::current:
      break;
  }
  auto access = reader.flag(core::UserSettings::Key::externalToolAccessEnabled);
  if (!access || !*access) return std::unexpected(Refusal::accessOff);
  if (isWriteTool(tool)) {
    auto writing = reader.flag(core::UserSettings::Key::externalToolBrainWriteEnabled);
    if (!writing || !*writing) return std::unexpected(Refusal::brainWriteOff);
  }
  return reader;
}

std::optional<std::expected<store::StoreReader, MCPServer::Refusal>> MCPServer::keptStore(MCPToolName tool) {
  auto version = kept_->reader.dataVersion();
  if (!version) return std::nullopt;
  if (*version == kept_->dataVersion) {
    if (!isWriteTool(tool)) return kept_->reader;
    return checkedStore(kept_->reader, tool);
  }
  // A commit to the same file: its connection sees the committed schema
  // and settings as a fresh one would, so only the checks run again, and
  // what was read through it stays warm in its cache.
  auto checked = checkedStore(kept_->reader, tool);
  if (!checked) {
    kept_.reset();
    return checked;
  }
  kept_->dataVersion = *version;
  kept_->mark = nextMark(kept_->reader);
  return checked;
}

std::uint64_t MCPServer::nextMark(const store::StoreReader& reader) {
  // Read after the data version: a commit between the two gives the later
  // mark, which the next look keeps for what it then finds.
  if (auto state = store::commitState(reader)) return state->mark;
  return ++lastMark_;
}

std::expected<store::StoreReader, MCPServer::Refusal> MCPServer::openStore(MCPToolName tool) {
  // Opening parses the whole schema afresh; a reader kept from the last call
  // is used instead while nothing a fresh one would see has changed.
  const std::filesystem::path path = directory_ / store::kDatabaseFileName;
  const auto file = store::databaseFileStamp(path);
  if (kept_ && file && kept_->file == *file) {
    if (auto answered = keptStore(tool)) return std::move(*answered);
  }
  kept_.reset();
  if (!file) return std::unexpected(Refusal::storeUnavailable);

  // The server keeps its reader for its life, so the pages of its searches
  // stay in the reader's own cache between calls instead of being copied in
  // from the file again on each (SQLite's default holds about 2 MB). Only
  // here: a larger cache slows reads that walk far more pages than it holds,
  // such as the host's whole thread list.
  auto reader = store::StoreReader::open(path, kKeptReaderCacheKiB);
  if (!reader) return std::unexpected(Refusal::storeUnavailable);
  // The version is read before the checks: a commit during them moves it,
  // and the next call checks again.
  auto version = reader->dataVersion();
  auto checked = checkedStore(*reader, tool);
  if (!checked) return checked;
  // The file the reader holds open, should the name have been replaced
  // between the look above and the open.
  if (version && store::databaseFileStamp(path) == file) {
    const std::uint64_t mark = nextMark(*reader);
    kept_ = KeptReader{*reader, *file, *version, mark};
    // The kept copies of texts are judged by the rows they were read from,
    // as the graph is: a fresh reader on the same file keeps them (a
    // checkpoint moves the file's size and time every few minutes while the
    // host records); another file drops them.
    std::lock_guard lock(copiesMutex_);
    if (keptCopiesFile_ != file->key) {
      keptChunkPairs_->forget();
      keptSegmentTrigrams_->forget();
    }
    keptCopiesFile_ = file->key;
  }
  return checked;
}

bool MCPServer::recordAccess(std::string_view tool, std::vector<std::string> argumentNames, std::int64_t itemCount,
                             Outcome outcome) const {
  return recordAccess(tool, std::move(argumentNames), itemCount, outcome, calendar_());
}

bool MCPServer::recordAccess(std::string_view tool, std::vector<std::string> argumentNames, std::int64_t itemCount,
                             Outcome outcome, const platform::Calendar& calendar) const {
  MCPAccessLog::Entry entry;
  entry.at = now_();
  entry.client = client_;
  entry.tool = std::string(tool);
  entry.argumentNames = std::move(argumentNames);
  entry.itemCount = itemCount;
  entry.outcome = outcome;
  auto appended = accessLog_.append(entry, calendar);
  if (!appended) {
    serverLog().error("read log not written: " + std::string(failureName(appended.error())));
    return false;
  }
  return true;
}

std::string MCPServer::callTool(const ReplyID& id, const json& params) {
  static const json kNoArguments = json::object();
  auto argumentsMember = params.find("arguments");
  const json& arguments =
      argumentsMember != params.end() && argumentsMember->is_object() ? *argumentsMember : kNoArguments;

  std::optional<MCPToolName> tool;
  auto nameMember = params.find("name");
  if (nameMember != params.end() && nameMember->is_string()) {
    tool = mcpToolNameFromRawValue(nameMember->get_ref<const std::string&>());
  }
  if (tool && isReadOnly_ && isWriteTool(*tool)) tool.reset();
  if (!tool) {
    // The name the client sent is not logged: it may be anything at all.
    recordAccess("unknown", {}, 0, Outcome::error);
    return errorReply(id, kInvalidParamsCode, unknownToolMessage());
  }

  const std::string_view toolName = rawValue(*tool);
  std::vector<std::string> argumentNames = MCPToolCatalog::argumentNames(arguments, *tool);
  const platform::Date now = now_();

  auto reader = openStore(*tool);
  if (!reader) {
    recordAccess(toolName, std::move(argumentNames), 0, Outcome::refused);
    return resultReply(id, toolErrorResult(refusalText(reader.error())));
  }
  if (isWriteTool(*tool)) return changeMemory(id, *tool, arguments, argumentNames, *reader, now);
  return readTool(id, *tool, arguments, argumentNames, std::move(*reader), now, calendar_());
}

std::string MCPServer::changeMemory(const ReplyID& id, MCPToolName tool, const json& arguments,
                                    const std::vector<std::string>& argumentNames, const store::StoreReader& reader,
                                    platform::Date now) {
  const std::string_view toolName = rawValue(tool);
  auto request = MCPBrainRequester::request(tool, arguments);
  if (!request) {
    recordAccess(toolName, argumentNames, 0, Outcome::refused);
    return resultReply(id, toolErrorResult(request.error().message));
  }
  // The line says a change was asked for; it goes out before the request
  // does, and without it the request is not made.
  if (!recordAccess(toolName, argumentNames, 0, Outcome::ok)) {
    return resultReply(id, toolErrorResult(refusalText(Refusal::changeNotLogged)));
  }
  MCPBrainRequester requester(directory_, brainRequestTiming_);
  json answer = requester.send(*request, restoredStatementReader(reader, now));
  return resultReply(id, toolSuccessResult(std::move(answer)));
}

std::shared_ptr<retrieval::CallReads> MCPServer::storeReadsOfThisCall(MCPToolName tool,
                                                                     std::unique_lock<std::mutex>& lock) {
  // Only the memory's tools keep reads between calls, each its own; the
  // others neither use them nor pay for a look at the memory after a commit.
  if (tool != MCPToolName::lookUpBrain && tool != MCPToolName::listBrainItems) return nullptr;
  if (!kept_) return nullptr;
  retrieval::KeptMemoryReads& kept = tool == MCPToolName::lookUpBrain ? *keptNames_ : *keptOrder_;
  return kept.forCall(kept_->reader, kept_->mark, directory_ / store::kDatabaseFileName, lock);
}

std::string MCPServer::readTool(const ReplyID& id, MCPToolName tool, const json& arguments,
                                const std::vector<std::string>& argumentNames, store::StoreReader reader,
                                platform::Date now, const platform::Calendar& calendar) {
  const std::string_view toolName = rawValue(tool);
  auto connectionReads = std::make_shared<retrieval::ConnectionReadCache>();
  connectionReads->keptGraph = keptGraph_;
  connectionReads->keptSegmentSessions = keptSegmentSessions_;
  // The reader this call looked with: kept, when openStore kept it.
  if (kept_) {
    connectionReads->storeMark = kept_->mark;
    connectionReads->storeFile = kept_->file.key;
  }
  // The memory's kept reads are held for the whole call: the upkeep waits.
  std::unique_lock<std::mutex> memoryLock;
  auto storeReads = storeReadsOfThisCall(tool, memoryLock);
  const MCPToolRunner runner{std::move(reader),
                             now,
                             calendar,
                             directory_ / store::kAttachmentsFolderName,
                             std::move(connectionReads),
                             std::make_shared<MCPToolRunner::CallMemory>(),
                             [](const JsonText& part) { return toolSuccessResultExceeds(part, kReplyCharacterLimit); },
                             keptItemTexts_,
                             std::move(storeReads),
                             kept_ ? keptChunkPairs_ : nullptr,
                             kept_ ? keptSegmentTrigrams_ : nullptr};
  for (std::size_t step = 0; step < kSizeLadder.size(); ++step) {
    auto output = runner.runStep(tool, arguments, kSizeLadder[step].characterBudget, kSizeLadder[step].itemLimit);
    if (!output) {
      recordAccess(toolName, argumentNames, 0, Outcome::error, calendar);
      return resultReply(id, toolErrorResult(MCPToolRunner::failureMessage(output.error())));
    }
    // The page of the step before, already too large (a smaller item limit
    // only adds "truncated" to a session), or a page whose first items are.
    if (output->repeatsLastStep || output->tooLarge) continue;
    if (tool == MCPToolName::getSession && kSizeLadder[step].itemLimit < kFullItemLimit) {
      output->object.set("truncated", JsonText::of(true));
    }
    // Measured from its pieces; only the page that is sent is written out.
    const JsonText page = output->object.written();
    if (toolSuccessResultExceeds(page, kReplyCharacterLimit)) continue;
    if (!recordAccess(toolName, argumentNames, output->itemCount, Outcome::ok, calendar)) {
      return resultReply(id, toolErrorResult(refusalText(Refusal::readNotLogged)));
    }
    return resultReplyWithText(id, toolSuccessResultText(page));
  }
  recordAccess(toolName, argumentNames, 0, Outcome::error, calendar);
  return resultReply(id, toolErrorResult(MCPToolRunner::failureMessage(MCPToolRunner::Failure::tooLarge())));
}

}  // namespace nuvaro::mcp
