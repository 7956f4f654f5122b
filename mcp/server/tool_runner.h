// MCPToolRunner: one call of a reading tool. It reads the tool's arguments,
// runs the matching retrieval operation under a character budget and an
// item limit, and shapes the returned page into the structured result.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/log/tool_name.h"
#include "mcp/server/argument_readers.h"
#include "mcp/server/kept_item_texts.h"
#include "mcp/server/notices.h"
#include "mcp/server/page_text.h"
#include "mcp/server/result_records.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "retrieval/tools/call_reads.h"
#include "retrieval/tools/connection_records.h"
#include "retrieval/tools/connection_tools.h"
#include "retrieval/tools/conversation_records.h"
#include "retrieval/tools/retrieval_tools.h"
#include "retrieval/tools/tool_error.h"
#include "retrieval/tools/tool_page.h"
#include "store/reader/store_reader.h"
#include "store/search/chunk_character_pairs.h"
#include "store/search/segment_trigrams.h"

namespace nuvaro::mcp {

struct MCPToolRunner {
  // Why a run failed.
  struct Failure {
    enum class Kind {
      argument,  // a bad argument, or a tool that does not read; `message` is the client text
      tool,      // the retrieval operation or the shaping failed with `toolKind`
      tooLarge,  // the result did not fit at the smallest step (raised by the size ladder)
    };
    Kind kind = Kind::tool;
    std::string message;
    retrieval::ToolError::Kind toolKind = retrieval::ToolError::Kind::unreadable;

    static Failure argument(std::string message) { return {Kind::argument, std::move(message), {}}; }
    static Failure tool(retrieval::ToolError::Kind kind) { return {Kind::tool, {}, kind}; }
    static Failure tooLarge() { return {Kind::tooLarge, {}, {}}; }
    // An argument error reaches the client unchanged.
    Failure(ArgumentError error) : kind(Kind::argument), message(std::move(error.message)) {}
    Failure(Kind kind, std::string message, retrieval::ToolError::Kind toolKind)
        : kind(kind), message(std::move(message)), toolKind(toolKind) {}
    bool operator==(const Failure&) const = default;
  };

  // The structured result object's text and the number of items it holds
  // (for the access log).
  struct Output {
    JsonObjectText object;
    std::int64_t itemCount = 0;
    // Set by `runStep` instead of the object when the page is the one the
    // previous step built: its result is no smaller than before.
    bool repeatsLastStep = false;
    // Set by `runStep` when the page's first records alone already make its
    // result too large (see `resultTooLarge`): the object is then not
    // complete.
    bool tooLarge = false;
  };

  // What the steps of one call share: the store reads of its tool and
  // arguments, and the last page it built.
  struct CallMemory {
    std::optional<MCPToolName> tool;
    nlohmann::json arguments;
    std::shared_ptr<retrieval::CallReads> reads = std::make_shared<retrieval::CallReads>();
    std::any lastPage;
    // The client texts of each list of the last page ("items", "candidates",
    // ...), in its order: a later step's page starts with the same records,
    // and a record's text is a function of the record and the runner's
    // calendar alone.
    std::map<std::string_view, std::vector<std::shared_ptr<const MeasuredText>>> encodedRecords;
  };

  store::StoreReader reader;  // opened for this tool call
  platform::Date now = 0;     // the moment of the call; every date is read against it
  platform::Calendar calendar = platform::Calendar::utc();  // the zone of every date text
  std::optional<std::filesystem::path> attachmentsDirectory;
  // The connection reads of this runner's call, kept for every ladder step:
  // the graph is built once per tools/call.
  std::shared_ptr<retrieval::ConnectionReadCache> connectionReads = std::make_shared<retrieval::ConnectionReadCache>();
  // The reads and the last page of the call being run, for `runStep`; a run
  // of another tool or other arguments starts them afresh.
  std::shared_ptr<CallMemory> callMemory = std::make_shared<CallMemory>();
  // For `runStep`, when its ladder has a size limit: whether every result
  // whose object holds this text is beyond it. The texts of a page's items
  // stop once their list alone is that large (a larger page holds it too).
  std::function<bool(const JsonText&)> resultTooLarge = nullptr;
  // The connection item texts of the server's earlier calls, when it keeps
  // them: an equal record in the same zone is not written again.
  std::shared_ptr<KeptItemTexts> keptItemTexts = nullptr;
  // The store reads of the server's earlier calls of the same tool, kept
  // while what they are read from is as it was; none when the server cannot
  // tell.
  std::shared_ptr<retrieval::CallReads> storeReads = nullptr;
  // The note chunks' character pairs the server keeps; none when it keeps none.
  std::shared_ptr<store::KeptChunkPairs> chunkPairs = nullptr;
  // The segments' runs of three characters the server keeps; none when it keeps none.
  std::shared_ptr<store::KeptSegmentTrigrams> segmentTrigrams = nullptr;

  // Runs `tool` with the call's `arguments` (an object) under the budget and
  // limit of one ladder step. The arguments are read first, in the tool's
  // order, and the first bad one fails the run before the store is read.
  // Fails with `argument` (a memory-changing tool gives "Unknown tool.") or
  // with `tool` and the retrieval error's kind; any other failure is `tool`
  // with kind unreadable. Changes nothing.
  std::expected<Output, Failure> run(MCPToolName tool, const nlohmann::json& arguments, int characterBudget,
                                     int itemLimit) const;

  // `run` for one step of a size ladder: the rows of the call's earlier
  // steps are reused (a smaller page takes the first of them), and a page
  // equal to the one the previous step built is not shaped again (the
  // output then only has `repeatsLastStep`). The answer is what `run` would
  // give on the same data. Fails as `run` does.
  std::expected<Output, Failure> runStep(MCPToolName tool, const nlohmann::json& arguments, int characterBudget,
                                         int itemLimit) const;

  // The client text of a failure (English).
  static std::string failureMessage(const Failure& failure);

  // ---- Result pages ----

  // The part every page object has: the conversation notice, "now" and
  // "time_zone" of the runner, and "next_cursor" (null without a cursor).
  JsonObjectText pageFields(const std::optional<std::string>& nextCursor) const;

  // The page object of an item page: "items" with every record encoded, the
  // notice of the record type, and for memory records "stop_reason" and,
  // when the page has them, "candidates" and "references". Fails with the
  // first record that cannot be encoded. A ladder step passes the call's
  // memory and its last page (`previous`): a record equal to the one at its
  // place there takes that page's text instead of being encoded again.
  template <class Record>
  std::expected<Output, Failure> pageObject(const retrieval::ToolPage<Record>& page,
                                            const retrieval::ToolPage<Record>* previous = nullptr,
                                            CallMemory* memory = nullptr) const;

  // The session page: "session" holds the detail of the page's first item,
  // or null when it has none; there is no "items". Fails when the detail
  // cannot be encoded.
  std::expected<Output, Failure> sessionPageObject(
      const retrieval::ToolPage<retrieval::SessionDetail>& page,
      const retrieval::ToolPage<retrieval::SessionDetail>* previous = nullptr, CallMemory* memory = nullptr) const;

  // The connection page: the item page of its connected things, "node" (the
  // resolved node, or null) and "candidates" (always, possibly empty). Its
  // item count is the items plus the candidates. Fails when a record cannot
  // be encoded.
  std::expected<Output, Failure> connectionPageObject(const retrieval::ConnectionPage& page,
                                                     const retrieval::ConnectionPage* previous = nullptr,
                                                     CallMemory* memory = nullptr) const;

  // The notice for pages of `Record`.
  template <class Record>
  static constexpr std::string_view notice();

  // The record's client text with dates in the runner's calendar; a record
  // that cannot be encoded fails as `tool` unreadable.
  template <class Record>
  std::expected<std::shared_ptr<const MeasuredText>, Failure> encode(const Record& record) const {
    constexpr bool kept = std::same_as<Record, retrieval::ConnectionItemRecord>;
    if constexpr (kept) {
      if (keptItemTexts != nullptr) {
        if (auto text = keptItemTexts->find(record, calendar)) return text;
      }
    }
    auto text = recordText(record, calendar);
    if (!text) return std::unexpected(Failure::tool(retrieval::ToolError::Kind::unreadable));
    auto measured = std::make_shared<const MeasuredText>(std::move(*text));
    if constexpr (kept) {
      if (keptItemTexts != nullptr) keptItemTexts->keep(record, calendar, measured);
    }
    return measured;
  }

  // The client texts of a list of records, in order. `tooLarge` is set when
  // the texts stop early: the list's text up to them already makes the
  // result too large, and the records after them are only checked.
  struct EncodedList {
    std::vector<std::shared_ptr<const MeasuredText>> texts;
    bool tooLarge = false;
  };

  // The client texts of the records, in order; fails with the first that
  // cannot be encoded. With the call's `memory`, a record equal to the one
  // at its place in `previous` (the list `list` of the call's last page)
  // takes that page's text, and the texts are kept as the list's; and with
  // `stopsWhenTooLarge` and the runner's `resultTooLarge`, the texts stop at
  // the first record with which the list's text is too large, the later
  // records only checked to be writable (so a failure is the one writing
  // them all would give).
  template <class Record>
  std::expected<EncodedList, Failure> encodeEach(std::span<const Record> records, std::string_view list,
                                                 std::span<const Record> previous, CallMemory* memory,
                                                 bool stopsWhenTooLarge = false) const {
    std::vector<std::shared_ptr<const MeasuredText>>* kept = memory != nullptr ? &memory->encodedRecords[list] : nullptr;
    const bool checksSize = stopsWhenTooLarge && memory != nullptr && resultTooLarge;
    EncodedList encoded;
    encoded.texts.reserve(records.size());
    JsonText listSoFar;  // the list's text up to the last record, when its size is checked
    if (checksSize) listSoFar.append("[");
    std::size_t index = 0;
    for (; index < records.size() && !encoded.tooLarge; ++index) {
      std::shared_ptr<const MeasuredText> text;
      if constexpr (std::equality_comparable<Record>) {
        if (kept != nullptr && index < previous.size() && index < kept->size() && previous[index] == records[index]) {
          text = (*kept)[index];
        }
      }
      if (text == nullptr) {
        auto made = encode(records[index]);
        if (!made) return std::unexpected(made.error());
        text = std::move(*made);
      }
      if (checksSize) {
        if (index > 0) listSoFar.append(",");
        listSoFar.append(text);
        encoded.tooLarge = resultTooLarge(listSoFar);
      }
      encoded.texts.push_back(std::move(text));
    }
    for (; index < records.size(); ++index) {
      if (!recordWritable(records[index], calendar)) {
        return std::unexpected(Failure::tool(retrieval::ToolError::Kind::unreadable));
      }
    }
    if (kept != nullptr) *kept = encoded.texts;
    return encoded;
  }

  // encodeEach as a JSON array (with `tooLarge` set, of the first texts only).
  template <class Record>
  std::expected<JsonText, Failure> encodeAll(std::span<const Record> records, std::string_view list,
                                             std::span<const Record> previous = {}, CallMemory* memory = nullptr,
                                             bool* tooLarge = nullptr) const {
    auto encoded = encodeEach(records, list, previous, memory, tooLarge != nullptr);
    if (!encoded) return std::unexpected(encoded.error());
    if (tooLarge != nullptr) *tooLarge = encoded->tooLarge;
    return jsonArray(encoded->texts);
  }

 private:
  std::expected<Output, Failure> runWith(MCPToolName tool, const nlohmann::json& arguments, int characterBudget,
                                         int itemLimit, CallMemory* memory) const;
  std::expected<Output, Failure> dispatch(MCPToolName tool, const nlohmann::json& arguments,
                                          const retrieval::RetrievalTools& tools, CallMemory* memory) const;
};

template <class Record>
constexpr std::string_view MCPToolRunner::notice() {
  if constexpr (retrieval::NoteToolItem<Record>::value) {
    return kNoteNotice;
  } else if constexpr (retrieval::WorkflowResultToolItem<Record>::value) {
    return kWorkflowResultNotice;
  } else if constexpr (retrieval::BrainToolItem<Record>::value) {
    return kBrainNotice;
  } else if constexpr (retrieval::ConnectionToolItem<Record>::value) {
    return kConnectionNotice;
  } else {
    return kConversationNotice;
  }
}

template <class Record>
std::expected<MCPToolRunner::Output, MCPToolRunner::Failure> MCPToolRunner::pageObject(
    const retrieval::ToolPage<Record>& page, const retrieval::ToolPage<Record>* previous, CallMemory* memory) const {
  bool tooLarge = false;
  auto items = encodeAll<Record>(page.items, "items", previous ? previous->items : std::span<const Record>(), memory,
                                 &tooLarge);
  if (!items) return std::unexpected(items.error());
  JsonObjectText object = pageFields(page.nextCursor);
  object.set("items", std::move(*items));
  object.set("notice", JsonText::of(notice<Record>()));
  if constexpr (retrieval::BrainToolItem<Record>::value) {
    object.set("stop_reason", JsonText::of(page.stopReason ? nlohmann::json(*page.stopReason) : nlohmann::json(nullptr)));
    if (page.candidates) {
      auto candidates = encodeAll<retrieval::BrainNameCandidate>(*page.candidates, "candidates",
                                                                 previous && previous->candidates
                                                                     ? *previous->candidates
                                                                     : std::span<const retrieval::BrainNameCandidate>(),
                                                                 memory);
      if (!candidates) return std::unexpected(candidates.error());
      object.set("candidates", std::move(*candidates));
    }
    if (page.references) {
      auto references = encodeAll<retrieval::BrainRecord>(*page.references, "references",
                                                          previous && previous->references
                                                              ? *previous->references
                                                              : std::span<const retrieval::BrainRecord>(),
                                                          memory);
      if (!references) return std::unexpected(references.error());
      object.set("references", std::move(*references));
    }
  }
  return Output{std::move(object), static_cast<std::int64_t>(page.items.size()), false, tooLarge};
}

}  // namespace nuvaro::mcp
