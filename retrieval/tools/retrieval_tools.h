// RetrievalTools: the value every read tool is an operation of (the store
// reader, the scope, the clock, the calendar, an optional embedding
// function and one call's size limits), with the argument checks several
// tools share.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/session.h"
#include "core/intelligence/date_interval.h"
#include "core/intelligence/search_query.h"
#include "platform/time/calendar.h"
#include "platform/time/date.h"
#include "retrieval/tools/call_reads.h"
#include "retrieval/tools/connection_records.h"
#include "retrieval/tools/conversation_arguments.h"
#include "retrieval/tools/conversation_records.h"
#include "retrieval/tools/note_records.h"
#include "retrieval/tools/tool_error.h"
#include "retrieval/tools/tool_page.h"
#include "retrieval/tools/workflow_result_records.h"
#include "store/reader/store_reader.h"
#include "store/search/chunk_character_pairs.h"
#include "store/search/segment_trigrams.h"

namespace nuvaro::retrieval {

// The longest segment text a conversation record carries, in characters.
inline constexpr std::int64_t kSegmentTextLimit = 20000;
// The cap of the before and after counts of a context read, and the number
// of windows a meaning search asks for.
inline constexpr std::int64_t kContextCountCap = 50;
// At most this many search words, each of at most this many characters.
inline constexpr std::size_t kMaxTerms = 10;
inline constexpr std::size_t kMaxTermCharacters = 100;
// No period the resolver reads comes near this many bytes, even written in
// full-width characters with spaces around it; a longer text is refused
// before it is normalised, which would take time growing with its length.
inline constexpr std::size_t kMaxPeriodBytes = 512;

// What the embedding function gives for a query text.
struct QueryEmbedding {
  std::string modelID;
  std::vector<float> vector;
  bool operator==(const QueryEmbedding&) const = default;
};

// A failed embedding; `typeName` names the failure for the log line.
struct EmbeddingFailure {
  std::string typeName;
  bool operator==(const EmbeddingFailure&) const = default;
};

// The host's embedding function: the query text in, the model and vector
// out. It may block while the host computes the vector.
using EmbedFunction = std::function<std::expected<QueryEmbedding, EmbeddingFailure>(const std::string& text)>;

struct ConnectionReadCache;  // connection_tools.h

// Built for one call and thrown away; copies share the reader only. Every
// tool returns one page or one ToolError, and reads the store only through
// readStore.
struct RetrievalTools {
  store::StoreReader reader;
  core::RetrievalScope scope;
  platform::Date now = 0;             // period expressions are resolved against it
  platform::Calendar calendar;        // ... and in its zone
  std::optional<EmbedFunction> embed;  // absent: no meaning search is run
  std::int64_t characterBudget = 0;   // character budget of one page
  std::int64_t itemLimit = 0;         // most items of one page
  std::optional<std::filesystem::path> attachmentsDirectory;
  // Set by a caller that runs one call several times: the connection tools
  // keep their graph and timeline reads in it and read the store once.
  std::shared_ptr<ConnectionReadCache> connectionReads = nullptr;
  // Set by a caller that runs one call several times: the conversation
  // tools keep their reads in it and take a smaller page's rows from them.
  std::shared_ptr<CallReads> reads = nullptr;
  // Set by a caller that keeps reads from one call to the next while what
  // they are read from is as they found it: the reads that depend on
  // nothing but the store (the names the memory knows, the order of its
  // items) are kept in it.
  std::shared_ptr<CallReads> storeReads = nullptr;
  // Set by a caller that keeps the note chunks' character pairs from one
  // call to the next: a note search for a two-character word looks it up
  // there instead of in every chunk's text.
  std::shared_ptr<store::KeptChunkPairs> chunkPairs = nullptr;
  // Set by a caller that keeps the segments' runs of three characters from
  // one call to the next: a transcript search for a two-character word
  // finds its segments through the full-text index instead of a scan.
  std::shared_ptr<store::KeptSegmentTrigrams> segmentTrigrams = nullptr;

  // The interval a period text names at `now` in `calendar`; none for an
  // absent text (no period filter). Fails with ToolError `period` when the
  // resolver cannot read the text, an empty or blank text included, and
  // for a text of more than kMaxPeriodBytes bytes.
  std::expected<std::optional<core::DateInterval>, ToolError> parsePeriod(
      const std::optional<std::string>& period) const;

  // ---- Transcript tools ----

  // Segments matching the words and filters, newest first with a cursor, or
  // by relevance in one page (with a meaning search when `embed` is set),
  // regrouped by session. Fails with `terms`, `cursor`, `period` or
  // `unreadable`, checked in that order.
  std::expected<ToolPage<SegmentRecord>, ToolError> search(const SearchArguments& arguments) const;

  // The segment `segmentID` with up to `before` segments before and `after`
  // after it in its session (each kept within 0...50), in time order. The
  // segment is always kept; the others are kept nearest first while the page
  // holds fewer than `itemLimit` records, so a smaller limit shrinks the
  // context around the hit. No cursor. Fails with `notFound` when no such
  // segment lies in the scope, `unreadable` when the read fails.
  std::expected<ToolPage<SegmentRecord>, ToolError> getContext(std::string_view segmentID, std::int64_t before,
                                                               std::int64_t after) const;

  // The records of the segments with these ids that lie in the scope, in
  // the order of the ids, unknown ids skipped. Fails with `unreadable`.
  std::expected<std::vector<SegmentRecord>, ToolError> segmentRecords(const std::vector<std::string>& ids) const;

  // ---- Session tools ----

  // One session with the parts asked for and its neighbours; the segment
  // part is paged with a cursor. Fails with `unreadable`, `notFound` or
  // (with the segment part) `cursor`.
  std::expected<ToolPage<SessionDetail>, ToolError> getSession(const SessionArguments& arguments) const;

  // The page of getSession for a session already read.
  std::expected<ToolPage<SessionDetail>, ToolError> sessionDetail(const core::Session& session,
                                                                  const std::set<SessionPart>& include,
                                                                  const std::optional<std::string>& cursor) const;

  // Sessions matching the filters, oldest first, with a cursor. Fails with
  // `period`, `cursor` or `unreadable`.
  std::expected<ToolPage<SessionRecord>, ToolError> listSessions(const SessionListArguments& arguments) const;

  // ---- Action item, event and count tools ----

  // Action items (never dismissed ones), oldest session first, with a
  // cursor. Fails with `period`, `cursor` or `unreadable`.
  std::expected<ToolPage<ActionItemRecord>, ToolError> listActionItems(const ActionItemArguments& arguments) const;

  // Events by the time they were said, oldest first, with a cursor. Fails
  // with `period`, `cursor` or `unreadable`.
  std::expected<ToolPage<EventRecord>, ToolError> listEvents(const EventArguments& arguments) const;

  // One record: the matching segments and their distinct sessions. Fails
  // with `terms`, `countNeedsPeriod` (only words under 3 Unicode scalars and
  // no period), `period` or `unreadable`, in that order.
  std::expected<ToolPage<CountRecord>, ToolError> count(const CountArguments& arguments) const;

  // ---- Workflow results tool (workflow_results.cc) ----

  // Finished runs of the workflows the settings name, newest start first,
  // with the texts their exits delivered (none once the run's results were
  // cleared), cut to the budget when one run alone exceeds it; a cursor when
  // more runs remain. An empty page outside the `all` scope. Fails with
  // `period`, `cursor` or `unreadable`, checked in that order.
  std::expected<ToolPage<WorkflowResultRecord>, ToolError> listWorkflowResults(
      const WorkflowResultArguments& arguments) const;

  // The workflow names of the "automations" setting by workflow id, the
  // first name of a repeated id kept; empty when the setting is absent or
  // not a JSON array of objects with a text "id" and "name". Never fails.
  std::map<std::string, std::string> workflowNames() const;

  // ---- Connection tools ----

  // What the named or identified thing is connected to, newest link first,
  // with a cursor; the candidates instead when a name does not pin one
  // thing down. Fails with `arguments`, `cursor` or `unreadable`, checked
  // in that order; an id that names nothing gives the empty page.
  std::expected<ConnectionPage, ToolError> getConnections(const ConnectionArguments& arguments) const;

  // The timeline of one node, newest first (equal dates by id), with a
  // cursor. Fails with `arguments`, `cursor` or `unreadable`; an id that
  // names nothing gives an empty page.
  std::expected<ToolPage<ConnectionTimelineRecord>, ToolError> getConnectionTimeline(
      const ConnectionTimelineArguments& arguments) const;

  // ---- Note tools (note_tools.cc) ----

  // Chunks of notes, session notes and attachment texts holding every word,
  // newest first, fused with a meaning search when `embed` is set; at most
  // min(itemLimit, max(1, limit)) within the budget. Fails with `terms` or
  // `unreadable`.
  std::expected<ToolPage<NoteChunkRecord>, ToolError> searchNotes(const NoteSearchArguments& arguments) const;
  // Every note, most recently changed first, within the page bounds; an
  // empty page under a narrower scope. Fails with `unreadable`.
  std::expected<ToolPage<NoteSummaryRecord>, ToolError> listNotes(std::int64_t limit) const;
  // One note or one session's note with its attachments and links; the text
  // is cut to the character budget. Fails with `arguments` (neither id),
  // `notFound` or `unreadable`.
  std::expected<ToolPage<NoteDetail>, ToolError> getNote(const NoteArguments& arguments) const;
  // One slice of an attachment's extracted text from the offset: at most
  // 12,000 characters and at most the character budget, with the offset to
  // read on from. Fails with `notFound` or `unreadable`.
  std::expected<ToolPage<AttachmentTextRecord>, ToolError> getAttachmentText(
      const AttachmentTextArguments& arguments) const;
  // The word hits of searchNotes as records, without a page. Fails with
  // `terms` or `unreadable`.
  std::expected<std::vector<NoteChunkRecord>, ToolError> searchNotesByWords(const NoteSearchArguments& arguments) const;
  // The records of the chunks with these ids in the scope, in id order.
  // Fails with `unreadable`.
  std::expected<std::vector<NoteChunkRecord>, ToolError> noteChunkRecords(const std::vector<platform::UUID>& ids) const;
};

// The search words trimmed of white space and line breaks, blank ones
// dropped, order kept. Fails with ToolError `terms` when more than 10 remain
// or (checked next, in order) one is longer than 100 characters.
std::expected<std::vector<std::string>, ToolError> checkTerms(const std::vector<std::string>& terms);

}  // namespace nuvaro::retrieval
