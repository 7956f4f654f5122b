// MCPServer: one MCP session over standard input and output. It answers each
// JSON-RPC request line (initialize, ping, tools/list, tools/call) with one
// reply line, or with nothing for a notification.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/log/access_log.h"
#include "mcp/log/tool_name.h"
#include "mcp/server/brain_requester.h"
#include "mcp/server/kept_item_texts.h"
#include "mcp/server/notices.h"
#include "mcp/server/page_text.h"
#include "mcp/server/reply_encoding.h"
#include "platform/text/raw_values.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "retrieval/memory/kept_memory_reads.h"
#include "retrieval/tools/call_reads.h"
#include "store/graph/kept_graph.h"
#include "store/graph/kept_segment_sessions.h"
#include "store/kept/kept_upkeep.h"
#include "store/reader/store_reader.h"
#include "store/search/chunk_character_pairs.h"
#include "store/search/segment_trigrams.h"

namespace nuvaro::mcp {

inline constexpr std::string_view kMCPProtocolVersion = "2025-06-18";
inline constexpr std::string_view kMCPServerName = "nuvaro";
inline constexpr std::string_view kMCPServerVersion = "1";

// The JSON-RPC error codes the server sends.
inline constexpr int kInvalidRequestCode = -32600;
inline constexpr int kParseErrorCode = -32700;
inline constexpr int kMethodNotFoundCode = -32601;
inline constexpr int kInvalidParamsCode = -32602;

class MCPServer {
 public:
  // The clock: the current date each time it is called.
  using Clock = std::function<platform::Date()>;
  // The user's calendar as it stands at the moment of the call, so that a
  // change of the system's time zone shows in later replies.
  using CalendarSource = std::function<platform::Calendar()>;

  // Why a tool call is refused before any data is read or changed.
  enum class Refusal {
    storeUnavailable,  // the database cannot be opened or its schema read
    storeOlder,        // the database lacks migrations this program knows
    storeNewer,        // the database holds a migration this program does not know
    accessOff,         // reading by outside tools is not allowed (or unreadable)
    brainWriteOff,     // memory changes by outside tools are not allowed (or unreadable)
    readNotLogged,     // a read is ready but its access-log line could not be written
    changeNotLogged,   // a memory change is ready but its access-log line could not be written
  };

  // The server on the data folder `directory`; the access log is the folder
  // "mcp-access" inside it and the client is "unknown". `brainRequestTiming`
  // is how long a memory change waits for the application's answer. Touches
  // no file.
  MCPServer(std::filesystem::path directory, Clock now, CalendarSource calendar, bool isReadOnly,
            MCPBrainRequester::Timing brainRequestTiming = {});

  // The reply line to one request line (without its line ending), or none
  // for a notification. Never fails: every problem becomes a reply.
  std::optional<std::string> handle(std::string_view line);

  // What one idle refresh brought up to date.
  struct KeptStateRefresh {
    bool checked = false;      // a commit since: the checks ran again under a new mark
    // Brought up to date under the mark:
    bool graph = false;            // the connection graph, with its timelines
    bool segmentSessions = false;  // the count's map of segments' sessions
    bool memoryNames = false;  // the names of nuvaro_look_up_brain
    bool memoryOrder = false;  // the item order of nuvaro_list_brain_items
    bool chunkPairs = false;   // the note chunks' character pairs
    bool segmentTrigrams = false;  // the segments' runs of three characters
    bool operator==(const KeptStateRefresh&) const = default;
  };

  // Called while no request is waiting, once a call kept a reader: when
  // another connection committed since its checks, runs them again under a
  // new mark as the next read call would (on a reader opened afresh when
  // the file at the path moved on or was replaced); then, under a mark it
  // has not yet covered, brings each kept state a call already built up to
  // date under it, so that the next call finds it current. Builds nothing
  // no call asked for and writes no access-log line. A failed read drops
  // that kept state.
  // `inputWaiting`, when given, is asked between one kept state and the
  // next: once it says a request waits, the rest are left to their calls.
  KeptStateRefresh refreshKeptState(const std::function<bool()>& inputWaiting = nullptr);

  // From now on until the server ends (writeKeptCaches), brings each kept
  // state a call built up to date on a thread of its own, with a read-only
  // connection of its own, once per burst of commits by other processes
  // (told by the file system; without that, looked for once a second): a
  // call finds it current under its first look after the commit, and waits
  // for that work only when it reads the state being brought up to date.
  // A pass that fails (throws) drops every kept state; the next call
  // builds what it reads. First removes the temporary files of graph cache
  // writes that no process holds (left by a server killed while it wrote).
  // Writes nothing else.
  void startUpkeep();

  // How long the server is left alone after "initialize" before the upkeep
  // makes the connection graph when none is kept (from the cache file, else
  // by a build), so that the client's first graph call finds it made. A
  // request under way or newer than this puts it off.
  static constexpr std::chrono::milliseconds kGraphWarmIdle{250};

  // The server's end: stops the upkeep (after the state it is at, not the
  // rest of its pass), then writes what is kept to the cache files beside
  // the database that changed since they were last written, when it is
  // current, for the next process to start from; called once no call is
  // waiting (at the end of the input). Costs at most one write of the
  // cache, whoever makes it.
  void writeKeptCaches();

  // The "initialize" result object, with the current time in the calendar's zone.
  nlohmann::json initializeResult() const;

  // {"jsonrpc": "2.0", "id": id, "result": result} as one line.
  static std::string resultReply(const ReplyID& id, const nlohmann::json& result);

  // The same line around a result already encoded as `resultText`.
  static std::string resultReplyWithText(const ReplyID& id, std::string_view resultText);

  // {"jsonrpc": "2.0", "id": id or null, "error": {"code": code, "message": message}} as one line.
  static std::string errorReply(const std::optional<ReplyID>& id, int code, std::string_view message);

  // The reply line to a "tools/call" with `id` and `params` (an object).
  // Never fails.
  std::string callTool(const ReplyID& id, const nlohmann::json& params);

  // Opens "nuvaro.sqlite" of the data folder read-only and checks its schema
  // and the access settings (and, for a memory-changing tool, the
  // memory-change setting). Fails with one of the first five refusals.
  // The reader of the last call that passed is used again while it answers
  // exactly as a fresh one would: the file at the path is still the one it
  // has open (device and inode, size and modification time), and no other
  // connection has committed since its checks passed ("PRAGMA
  // data_version"); after a commit the checks run again on it, and on a
  // fresh reader when the file changed.
  std::expected<store::StoreReader, Refusal> openStore(MCPToolName tool);

  // Appends one access-log entry made now, for the current client. True when
  // the line was written; a failure is logged (its type, never the entry).
  bool recordAccess(std::string_view tool, std::vector<std::string> argumentNames, std::int64_t itemCount,
                    MCPAccessLog::Outcome outcome) const;
  // The same with the calendar the call already holds (finding the host's
  // zone again is not free).
  bool recordAccess(std::string_view tool, std::vector<std::string> argumentNames, std::int64_t itemCount,
                    MCPAccessLog::Outcome outcome, const platform::Calendar& calendar) const;

  // {"content": [{"type": "text", "text": message}], "isError": true}.
  static nlohmann::json toolErrorResult(std::string_view message);

  // {"content": [{"type": "text", "text": the object's reply text}],
  // "structuredContent": object, "isError": false}.
  static nlohmann::json toolSuccessResult(nlohmann::json object);

  // The reply text of toolSuccessResult(object) for the object of
  // `objectText`, byte for byte, with the object written once: its text is
  // also its structured copy.
  static std::string toolSuccessResultText(const JsonText& objectText);

  // Whether toolSuccessResultText(objectText) has more grapheme clusters
  // than `limit`, measured from the pieces' counts without writing it. True
  // for a part of an object's text (a run of whole JSON values and their
  // punctuation) means true for the whole object: its bytes, escapes and
  // clusters only add up.
  static bool toolSuccessResultExceeds(const JsonText& objectText, std::size_t limit);

  // "Unknown tool. The tools are: " + the names a client may call, joined by
  // ", ", + "."
  std::string unknownToolMessage() const;

  const std::filesystem::path& directory() const { return directory_; }
  const std::string& client() const { return client_; }
  bool isReadOnly() const { return isReadOnly_; }

 private:
  std::string readTool(const ReplyID& id, MCPToolName tool, const nlohmann::json& arguments,
                       const std::vector<std::string>& argumentNames, store::StoreReader reader,
                       platform::Date now, const platform::Calendar& calendar);
  std::string changeMemory(const ReplyID& id, MCPToolName tool, const nlohmann::json& arguments,
                           const std::vector<std::string>& argumentNames, const store::StoreReader& reader,
                           platform::Date now);

  std::filesystem::path directory_;
  Clock now_;
  CalendarSource calendar_;
  MCPAccessLog accessLog_;
  bool isReadOnly_;
  MCPBrainRequester::Timing brainRequestTiming_;
  std::string client_;
  // The connection graph (with its timelines) and, apart, the count's map
  // of segments' sessions, each kept from one call to the next, read
  // through the kept reader, and extended or read again after a commit as
  // what it changed asks.
  std::shared_ptr<store::KeptGraph> keptGraph_;
  std::shared_ptr<store::KeptSegmentSessions> keptSegmentSessions_ = std::make_shared<store::KeptSegmentSessions>();
  // The texts of the connection items it showed, for calls showing them again.
  std::shared_ptr<KeptItemTexts> keptItemTexts_ = std::make_shared<KeptItemTexts>();
  // The memory's reads kept from one call to the next, each of its tool.
  std::shared_ptr<retrieval::KeptMemoryReads> keptNames_ =
      std::make_shared<retrieval::KeptMemoryReads>(retrieval::KeptMemoryReads::Read::knownNames);
  std::shared_ptr<retrieval::KeptMemoryReads> keptOrder_ =
      std::make_shared<retrieval::KeptMemoryReads>(retrieval::KeptMemoryReads::Read::itemOrder);
  // The kept store reads for a call of `tool`, held in `lock` for the call;
  // none when openStore kept no reader or the tool keeps no reads.
  std::shared_ptr<retrieval::CallReads> storeReadsOfThisCall(MCPToolName tool, std::unique_lock<std::mutex>& lock);
  // One pass of bringing every kept state a call built up to date through
  // `reader` of the file `file`, under `mark`; `pinnedAt` (the database's
  // path) when the mark is a commit mark to be confirmed by each read, as
  // on the upkeep's own reader.
  KeptStateRefresh keptStatePass(const store::StoreReader& reader, store::DatabaseFileKey file, std::uint64_t mark,
                                 const std::filesystem::path* pinnedAt, const std::function<bool()>& requestWaits);
  // The note chunks' character pairs, kept through the kept reader for the
  // file it has open and brought up to date from the chunks added since.
  std::shared_ptr<store::KeptChunkPairs> keptChunkPairs_ = std::make_shared<store::KeptChunkPairs>();
  // The segments' runs of three characters, kept the same way from the
  // segments added since.
  std::shared_ptr<store::KeptSegmentTrigrams> keptSegmentTrigrams_ = std::make_shared<store::KeptSegmentTrigrams>();
  // The file (device and inode) the kept copies above were read from,
  // guarded by copiesMutex_ (held by the upkeep while it brings them up
  // to date).
  std::optional<store::DatabaseFileKey> keptCopiesFile_;
  std::mutex copiesMutex_;

  // The reader kept between calls, the file it was opened on (its key, size
  // and modification time) and the data version at which its checks last
  // passed.
  struct KeptReader {
    store::StoreReader reader;
    store::DatabaseFileStamp file;
    std::int64_t dataVersion = 0;
    // Marks the calls that found the database as it was when the checks
    // last passed: each pass gives a mark of its own, and a call under it
    // saw no commit since.
    std::uint64_t mark = 0;
  };
  // The kept reader, when openStore answered this call with it (a reader it
  // did not keep leaves none).
  std::optional<KeptReader> kept_;
  std::uint64_t lastMark_ = 0;
  // The mark every kept state was last brought up to date under by an idle
  // refresh that ran to its end.
  std::uint64_t refreshedMark_ = 0;
  // openStore's answer through the kept reader, which is on the file at the
  // path: after a commit the checks run again under a new mark, and a
  // refusal drops the reader. None when its data version cannot be read.
  std::optional<std::expected<store::StoreReader, Refusal>> keptStore(MCPToolName tool);
  std::expected<store::StoreReader, Refusal> checkedStore(const store::StoreReader& reader, MCPToolName tool) const;
  // The mark of a look that found a commit: the database's commit mark,
  // which the upkeep's reader tells alike, else the next of the server's
  // own.
  std::uint64_t nextMark(const store::StoreReader& reader);

  // The graph the upkeep makes once the server is left alone after
  // "initialize" (see kGraphWarmIdle), on the upkeep's reader, when the
  // checks of a graph call pass: whether it is still to be made, whether a
  // request is being handled, and when the last one ended.
  void warmKeptGraph(const store::StoreReader& reader, store::DatabaseFileKey file, std::uint64_t mark,
                     const std::filesystem::path& database);
  // Drops every kept state, after an upkeep pass that failed.
  void dropKeptState();
  std::atomic<bool> graphWarmDue_{false};
  // Set as the server ends: the upkeep's pass under way leaves the rest.
  std::atomic<bool> ending_{false};
  std::atomic<bool> handling_{false};
  std::atomic<std::chrono::steady_clock::rep> handledAt_{0};

  // The upkeep thread, once started; it goes first, before what it keeps.
  std::unique_ptr<store::KeptUpkeep> upkeep_;
};

// The refusal texts the client receives unchanged.
inline constexpr platform::RawValueTable<MCPServer::Refusal, 7> kRefusalTexts{{
    {MCPServer::Refusal::storeUnavailable, "Nuvaro の記録を開けませんでした。Nuvaro を一度開いてください。"},
    {MCPServer::Refusal::storeOlder, "更新した Nuvaro を一度開いてください（記録の形を新しくします）。"},
    {MCPServer::Refusal::storeNewer,
     "このツールが使っている nuvaro-mcp が古くなっています。AIツールを開き直し、登録したパスが今の Nuvaro.app "
     "を指しているか確かめてください。"},
    {MCPServer::Refusal::accessOff, "Nuvaro の設定 › 連携 で『記録の読み取りを許可する』をオンにしてください。"},
    {MCPServer::Refusal::brainWriteOff, "Nuvaro の 設定 › 連携 で「記憶の変更を許可する」をオンにしてください。"},
    {MCPServer::Refusal::readNotLogged,
     "読み取りを記録できなかったため、返しませんでした。Mac の空き容量を確かめてから、もう一度試してください。"},
    {MCPServer::Refusal::changeNotLogged,
     "記録できなかったため、記憶を変えませんでした。Mac の空き容量を確かめてから、もう一度試してください。"},
}};

// The client text of a refusal.
std::string_view refusalText(MCPServer::Refusal refusal);

}  // namespace nuvaro::mcp
