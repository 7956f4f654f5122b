// The note tools of RetrievalTools: note search, the note list, one note or
// a session's note, and the text of one attachment in slices.
#include <algorithm>
#include <map>
#include <utility>

#include "core/intelligence/embedding_windows.h"
#include "core/notes/canvas_document.h"
#include "core/notes/canvas_text.h"
#include "platform/text/graphemes.h"
#include "retrieval/tools/budgeted_paging.h"
#include "retrieval/tools/read_store.h"
#include "retrieval/tools/retrieval_tools.h"
#include "store/reader/attachment_reads.h"
#include "store/search/note_chunk_search.h"
#include "store/search/note_reads.h"
#include "store/search/transcript_context.h"

namespace nuvaro::retrieval {
namespace {

// The most characters of one attachment text slice.
constexpr std::int64_t kAttachmentSliceCharacters = 12000;
// The chunks a note meaning search asks for, and the fusion constant.
constexpr std::int64_t kNoteMeaningCount = 50;
// Reciprocal rank fusion adds this constant to a chunk's rank before inverting it, so a larger
// value shrinks the lead that the first places have over later ones.
constexpr std::int64_t kFusionK = 60;

// Decides whether standalone notes, their links and their attachments may be read at all; under a
// narrower scope the callers give notFound, an empty page or records without links.
bool isAllScope(const core::RetrievalScope& scope) {
  return std::holds_alternative<core::RetrievalScope::All>(scope.value);
}

// The floor is applied before the cap, so an asked 0 or -5 becomes 1 and an asked 80 with an
// itemLimit of 20 becomes 20. An itemLimit below 1 wins over the floor.
std::int64_t pageLimit(std::int64_t itemLimit, std::int64_t asked) {
  return std::min(itemLimit, std::max<std::int64_t>(1, asked));
}

// The word hits fused with the meaning hits when an embedding function is
// given; a failing embedding or meaning read is logged and skipped.
std::vector<core::FoundNoteChunk> fuseNoteHits(const RetrievalTools& tools, std::vector<core::FoundNoteChunk> wordHits,
                                               const std::string& query,
                                               const std::optional<std::string>& counterpart) {
  // The order of the tests matters: the holder is checked before it is dereferenced to see whether
  // it contains a function. An empty query has nothing to embed, so the word hits go back
  // unchanged.
  if (!tools.embed || !*tools.embed || query.empty()) return wordHits;
  // Returns a copy of the word hits, captured by reference, so wordHits must stay intact until
  // both fallible steps below are over.
  auto skipped = [&](const std::string& errorType) {
    retrievalLogger().error("note meaning search skipped " + errorType);
    return wordHits;
  };
  auto embedding = (*tools.embed)(query);
  if (!embedding) return skipped(errorTypeName(embedding.error()));
  // The vector goes along with the ID of the model that made it, and the scope and counterpart are
  // those of the word search, so both lists come from reads under the same filters. The count is
  // fixed and does not follow the page limit.
  auto meaningHits = store::nearestNoteChunks(tools.reader, embedding->modelID, embedding->vector, tools.scope,
                                              counterpart, kNoteMeaningCount);
  if (!meaningHits) return skipped(errorTypeName(meaningHits.error()));

  // Holds one chunk per ID. Since try_emplace keeps the first entry, a chunk found both ways keeps
  // the copy from the word hits.
  std::map<std::string, core::FoundNoteChunk> byID;
  // Position in each list is the rank that the fusion works on, so both must be filled in the
  // order the store returned them: word hits in the first, meaning hits in the second.
  std::vector<std::vector<std::string>> lists(2);
  for (const auto& chunk : wordHits) {
    lists[0].push_back(chunk.chunkID.text());
    byID.try_emplace(chunk.chunkID.text(), chunk);
  }
  for (const auto& chunk : *meaningHits) {
    lists[1].push_back(chunk.chunkID.text());
    byID.try_emplace(chunk.chunkID.text(), chunk);
  }
  std::vector<core::FoundNoteChunk> fused;
  // With words A, B and meaning B, C, chunk B gains from both lists and comes before A and C. The
  // result holds the union of the lists and can exceed the page limit, so the caller has to cut
  // it.
  for (const std::string& id : core::reciprocalRankFusion(lists, kFusionK)) {
    if (auto found = byID.find(id); found != byID.end()) fused.push_back(found->second);
  }
  return fused;
}

// A chunk belongs either to a note or to a session, and the record carries just the matching ID.
// The linked sessions are used for a note's chunk and dropped for a session's.
NoteChunkRecord chunkRecord(const core::FoundNoteChunk& chunk, std::vector<std::string> linkedSessionIDs) {
  NoteChunkRecord record;
  record.chunkID = chunk.chunkID.text();
  if (const platform::UUID* note = chunk.owner.noteID()) {
    record.noteID = note->text();
    record.linkedSessionIDs = std::move(linkedSessionIDs);
  } else {
    // Dereferenced without a test: an owner that has no note ID must have a session ID.
    record.sessionID = *chunk.owner.sessionID();
  }
  if (chunk.attachmentID) record.attachmentID = chunk.attachmentID->text();
  record.attachmentName = chunk.attachmentName;
  record.title = chunk.title;
  record.sessionStartedAt = chunk.sessionStartedAt;
  record.text = chunk.text;
  record.updatedAt = chunk.updatedAt;
  return record;
}

// Works in three passes: collect the distinct owning notes, read their links with one store call,
// then build the records in the order of the chunks. Pass chunks already cut to the page, or links
// are read for chunks that are not shown.
std::expected<std::vector<NoteChunkRecord>, ToolError> makeNoteChunkRecords(const RetrievalTools& tools,
                                                                            const std::vector<core::FoundNoteChunk>& chunks) {
  std::vector<NoteChunkRecord> records;
  if (chunks.empty()) return records;
  std::map<platform::UUID, std::vector<std::string>> links;
  // Only the notes that own kept chunks are looked up.
  std::vector<platform::UUID> notes;
  // Notes are kept in order of first appearance, so chunks of N1, N2, N1 give N1, N2. The same
  // chunks therefore lead to the same site text below. Chunks owned by sessions add nothing.
  for (const auto& chunk : chunks) {
    const platform::UUID* note = chunk.owner.noteID();
    if (note && std::find(notes.begin(), notes.end(), *note) == notes.end()) notes.push_back(*note);
  }
  // Under a narrower scope the links are not read, and the records leave with empty
  // linkedSessionIDs.
  if (!notes.empty() && isAllScope(tools.scope)) {
    // A smaller step that keeps the same notes asks the very same question.
    std::string site = "noteLinksOf";
    // The IDs are part of the site because the answer depends on them; a step that keeps fewer
    // notes has a different site and does its own read.
    for (const platform::UUID& note : notes) site += " " + note.text();
    auto read =
        readStoreOnce(tools.reads.get(), site, [&] { return store::linkedSessionIDsByNote(tools.reader, notes); });
    if (!read) return std::unexpected(read.error());
    links = std::move(*read);
  }
  // A negative limit is raised to 0 before the cast, which would otherwise wrap it to a huge
  // unsigned number and let every link through.
  const auto shown = static_cast<std::size_t>(std::max<std::int64_t>(tools.itemLimit, 0));
  for (const auto& chunk : chunks) {
    std::vector<std::string> linked;
    if (const platform::UUID* note = chunk.owner.noteID()) {
      if (auto found = links.find(*note); found != links.end()) {
        // Takes the leading links up to the item limit: with a limit of 20, a note with 35 links
        // shows its first 20 and one with 3 shows all 3.
        linked.assign(found->second.begin(), found->second.begin() + std::min(shown, found->second.size()));
      }
    }
    records.push_back(chunkRecord(chunk, std::move(linked)));
  }
  return records;
}

// Maps folder IDs to names for both the single note and the note list. The whole folder list is
// read under one fixed site, which fits because the question has no parameters.
std::expected<std::map<platform::UUID, std::string>, ToolError> readFolderNames(const RetrievalTools& tools) {
  auto folders = readStoreOnce(tools.reads.get(), "folders", [&] { return store::folders(tools.reader); });
  if (!folders) return std::unexpected(folders.error());
  std::map<platform::UUID, std::string> names;
  for (auto& folder : *folders) names.try_emplace(folder.id, std::move(folder.name));
  return names;
}

// The path is built from the attachment's ID and not its file name, so two attachments with the
// same name get different paths. Without a folder the path is absent; whether the file exists is
// not checked here.
AttachmentRecord attachmentRecord(const core::NoteAttachment& attachment,
                                  const std::optional<std::filesystem::path>& folder) {
  return AttachmentRecord{
      .attachmentID = attachment.id.text(),
      .name = attachment.fileName,
      .contentType = attachment.contentType,
      .byteSize = attachment.byteSize,
      .textStatus = std::string(core::rawValue(attachment.textStatus)),
      .path = folder ? std::optional((*folder / attachment.id.text()).string()) : std::nullopt,
  };
}

// Takes no account of the scope, so callers must have settled that the owner may be shown before
// they come here.
std::expected<std::vector<AttachmentRecord>, ToolError> attachmentRecords(const RetrievalTools& tools,
                                                                          const core::NoteOwner& owner) {
  auto attachments =
      readStoreOnce(tools.reads.get(), "attachments", [&] { return store::attachments(tools.reader, owner); });
  if (!attachments) return std::unexpected(attachments.error());
  std::vector<AttachmentRecord> records;
  for (const auto& attachment : *attachments) records.push_back(attachmentRecord(attachment, tools.attachmentsDirectory));
  return records;
}

// The note's text is cut to the page's character budget, so that a long
// note comes back shortened instead of too large for any reply.
ToolPage<NoteDetail> notePage(const RetrievalTools& tools, const NoteDetail& detail) {
  ToolPage<NoteDetail> page;
  // A negative budget counts as 0, since the unsigned cast would turn it into an enormous one and
  // leave the text uncut.
  page.items.push_back(detail.truncated(static_cast<std::size_t>(std::max<std::int64_t>(tools.characterBudget, 0))));
  return page;
}

// Reads the note, its attachments, its links and, if it is filed, the folder names; the first
// failing read ends the call with its error, so no half-filled detail is returned.
std::expected<ToolPage<NoteDetail>, ToolError> readNote(const RetrievalTools& tools, const platform::UUID& id) {
  // Answers just as for a note that does not exist, so the reply does not reveal which of the two
  // it was.
  if (!isAllScope(tools.scope)) return std::unexpected(toolError(ToolError::Kind::notFound));
  auto note = readStoreOnce(tools.reads.get(), "note", [&] { return store::note(tools.reader, id); });
  if (!note) return std::unexpected(note.error());
  // The read has two layers: a failed read was handled above, while a successful one with an empty
  // value means there is no such note.
  if (!*note) return std::unexpected(toolError(ToolError::Kind::notFound));
  auto attachments = attachmentRecords(tools, core::NoteOwner::note(id));
  if (!attachments) return std::unexpected(attachments.error());

  std::string text = (*note)->body;
  // A canvas body is a serialized document, so its plain text is shown instead. A body that does
  // not parse gives empty text, and the call goes on with title, links and attachments.
  if ((*note)->kind == core::NoteKind::canvas) {
    auto canvas = core::CanvasDocument::parse((*note)->body);
    text = canvas ? core::plainText(*canvas) : std::string();
  }
  auto links = readStoreOnce(tools.reads.get(), "noteLinks", [&] { return store::noteLinks(tools.reader, id); });
  if (!links) return std::unexpected(links.error());
  std::vector<std::string> linkedSessionIDs;
  for (const auto& link : *links) {
    // Tested before each push on signed numbers, so a limit of 0 or less gives no links and needs
    // no clamping.
    if (static_cast<std::int64_t>(linkedSessionIDs.size()) >= tools.itemLimit) break;
    linkedSessionIDs.push_back(link.sessionID);
  }
  std::optional<std::string> folderName;
  // Folder names are read just for a filed note. If the folder is not in the list, the detail
  // carries its ID without a name.
  if ((*note)->folderID) {
    auto names = readFolderNames(tools);
    if (!names) return std::unexpected(names.error());
    if (auto found = names->find(*(*note)->folderID); found != names->end()) folderName = found->second;
  }

  NoteDetail detail;
  detail.noteID = id.text();
  detail.title = (*note)->title;
  detail.markdown = std::move(text);
  detail.updatedAt = (*note)->updatedAt;
  detail.createdBy = (*note)->createdBy;
  detail.attachments = std::move(*attachments);
  detail.kind = std::string(core::rawValue((*note)->kind));
  if ((*note)->folderID) detail.folderID = (*note)->folderID->text();
  detail.folderName = std::move(folderName);
  detail.linkedSessionIDs = std::move(linkedSessionIDs);
  return notePage(tools, detail);
}

// The session lookup is the one read here that is given the scope. It has to come first, as the
// note and attachment reads after it go by the session ID alone.
std::expected<ToolPage<NoteDetail>, ToolError> readSessionNote(const RetrievalTools& tools,
                                                               const std::string& sessionID) {
  auto lookup =
      readStoreOnce(tools.reads.get(), "session", [&] { return store::session(tools.reader, sessionID, tools.scope); });
  if (!lookup) return std::unexpected(lookup.error());
  // The title further down dereferences the visible session, which relies on this early return.
  if (!lookup->isVisible()) return std::unexpected(toolError(ToolError::Kind::notFound));
  auto note =
      readStoreOnce(tools.reads.get(), "sessionNote", [&] { return store::sessionNote(tools.reader, sessionID); });
  if (!note) return std::unexpected(note.error());
  auto attachments = attachmentRecords(tools, core::NoteOwner::session(sessionID));
  if (!attachments) return std::unexpected(attachments.error());
  std::vector<LinkedNoteRecord> linkedNotes;
  // Linked notes are standalone notes, so they follow the rule of readNote: under a narrower scope
  // the session's own note is still returned, but the list stays empty.
  if (isAllScope(tools.scope)) {
    auto linked =
        readStoreOnce(tools.reads.get(), "linkedNotes", [&] { return store::linkedNotes(tools.reader, sessionID); });
    if (!linked) return std::unexpected(linked.error());
    for (const auto& entry : *linked) {
      if (static_cast<std::int64_t>(linkedNotes.size()) >= tools.itemLimit) break;
      linkedNotes.push_back(
          LinkedNoteRecord{entry.note.id.text(), entry.note.title, std::string(core::rawValue(entry.note.kind))});
    }
  }
  NoteDetail detail;
  detail.sessionID = sessionID;
  detail.title = lookup->visible->title.value_or("");
  // A visible session without a note is not an error: it gives empty text, and its attachments and
  // linked notes are still returned.
  detail.markdown = note->value_or("");
  detail.attachments = std::move(*attachments);
  detail.linkedNotes = std::move(linkedNotes);
  return notePage(tools, detail);
}

// The cleaned terms and the word hits of a note search, at most the page limit.
struct WordHits {
  // Kept beside the hits because searchNotes joins them into the text to embed.
  std::vector<std::string> terms;
  std::vector<core::FoundNoteChunk> chunks;
};

// The terms are checked before the store is touched, so bad terms come back as their own error and
// not as a failed read.
std::expected<WordHits, ToolError> wordHits(const RetrievalTools& tools, const NoteSearchArguments& arguments) {
  auto terms = checkTerms(arguments.terms);
  if (!terms) return std::unexpected(terms.error());
  // The match takes a copy of the terms, which leaves the originals free to be moved into the
  // result at the end.
  const core::NoteChunkMatch match{*terms, pageLimit(tools.itemLimit, arguments.limit), arguments.counterpart};
  // Chunks of equal time and index may come in either order, so a step
  // takes the rows of an earlier one only when it reads with the same limit.
  auto hits = readStoreOnce(tools.reads.get(), "noteChunks " + std::to_string(match.limit),
                            [&] { return store::searchNoteChunks(tools.reader, match, tools.scope, tools.chunkPairs.get()); });
  if (!hits) return std::unexpected(hits.error());
  return WordHits{std::move(*terms), std::move(*hits)};
}

}  // namespace

// Leaves out both the meaning search and the character budget: the number of records is bounded by
// the page limit, but their total text is not.
std::expected<std::vector<NoteChunkRecord>, ToolError> RetrievalTools::searchNotesByWords(
    const NoteSearchArguments& arguments) const {
  auto hits = wordHits(*this, arguments);
  if (!hits) return std::unexpected(hits.error());
  return makeNoteChunkRecords(*this, hits->chunks);
}

// Runs word search, fusion, page cut and record building in that order. Cutting after the fusion
// lets a meaning hit push out a weaker word hit, and building records last limits the link lookup
// to chunks that stay.
std::expected<ToolPage<NoteChunkRecord>, ToolError> RetrievalTools::searchNotes(
    const NoteSearchArguments& arguments) const {
  auto hits = wordHits(*this, arguments);
  if (!hits) return std::unexpected(hits.error());
  std::string query;
  // Terms are joined by single spaces with none in front, so "alpha" and "beta" become "alpha
  // beta".
  for (const std::string& term : hits->terms) query += (query.empty() ? "" : " ") + term;
  const auto fused = fuseNoteHits(*this, std::move(hits->chunks), query, arguments.counterpart);
  // The word hits already obeyed this limit, but fusion may have added up to 50 more: 10 word hits
  // can grow to 60 chunks, which are cut back to 10 here.
  const std::int64_t limit = pageLimit(itemLimit, arguments.limit);
  // The cost of a chunk is the grapheme count of its text; title, attachment name and IDs are not
  // counted.
  const auto kept = pageWithinBudget(fused, limit, characterBudget,
                                     [](const core::FoundNoteChunk& chunk) { return platform::graphemeCount(chunk.text); });
  auto records = makeNoteChunkRecords(*this, kept);
  if (!records) return std::unexpected(records.error());
  ToolPage<NoteChunkRecord> page;
  page.items = std::move(*records);
  return page;
}

// Looks chunks up by ID within the scope through plain readStore, so each call reads the store.
// Linked sessions are left empty, and neither item limit nor character budget is applied.
std::expected<std::vector<NoteChunkRecord>, ToolError> RetrievalTools::noteChunkRecords(
    const std::vector<platform::UUID>& ids) const {
  auto chunks = readStore([&] { return store::noteChunks(reader, ids, scope); });
  if (!chunks) return std::unexpected(chunks.error());
  std::vector<NoteChunkRecord> records;
  for (const auto& chunk : *chunks) records.push_back(chunkRecord(chunk, {}));
  return records;
}

std::expected<ToolPage<NoteSummaryRecord>, ToolError> RetrievalTools::listNotes(std::int64_t limit) const {
  // A list under a narrower scope is an empty page, not an error, unlike getNote for a single
  // note.
  if (!isAllScope(scope)) return ToolPage<NoteSummaryRecord>{};
  // Only the notes the page can show are read: a smaller step of the size
  // ladder reads its own, fewer.
  const std::int64_t shown = pageLimit(itemLimit, limit);
  auto summaries = readStoreOnce(reads.get(), "noteSummaryPage " + std::to_string(shown),
                                 [&] { return store::noteSummaryPage(reader, shown); });
  if (!summaries) return std::unexpected(summaries.error());
  auto names = readFolderNames(*this);
  if (!names) return std::unexpected(names.error());
  // A note costs its title plus its first line. Folder names and linked sessions are added later
  // and do not count toward the budget.
  const auto kept = pageWithinBudget(*summaries, shown, characterBudget,
                                     [](const core::NoteSummary& summary) {
                                       return platform::graphemeCount(summary.title) +
                                              platform::graphemeCount(summary.firstLine);
                                     });
  ToolPage<NoteSummaryRecord> page;
  for (const auto& summary : kept) {
    NoteSummaryRecord record{
        .noteID = summary.id.text(),
        .title = summary.title,
        .firstLine = summary.firstLine,
        .updatedAt = summary.updatedAt,
        .createdBy = summary.createdBy,
        .attachmentCount = summary.attachmentCount,
        .kind = std::string(core::rawValue(summary.kind)),
        .folderID = summary.folderID ? std::optional(summary.folderID->text()) : std::nullopt,
        .folderName = std::nullopt,
        .linkedSessionIDs = summary.linkedSessionIDs,
    };
    // The folder ID is set even when its name is not found; the name then stays absent.
    if (summary.folderID) {
      if (auto found = names->find(*summary.folderID); found != names->end()) record.folderName = found->second;
    }
    page.items.push_back(std::move(record));
  }
  return page;
}

// The note ID wins when both IDs are given, and the session ID is then ignored. With neither, the
// call is an argument error.
std::expected<ToolPage<NoteDetail>, ToolError> RetrievalTools::getNote(const NoteArguments& arguments) const {
  if (arguments.noteID) return readNote(*this, *arguments.noteID);
  if (arguments.sessionID) return readSessionNote(*this, *arguments.sessionID);
  return std::unexpected(toolError(ToolError::Kind::arguments));
}

// Finds the attachment, checks through its owner that it may be shown, then reads the text and
// cuts a slice. Offsets and lengths count graphemes, not bytes, so a slice does not split a
// visible character.
std::expected<ToolPage<AttachmentTextRecord>, ToolError> RetrievalTools::getAttachmentText(
    const AttachmentTextArguments& arguments) const {
  auto attachment =
      readStoreOnce(reads.get(), "attachment", [&] { return store::attachment(reader, arguments.attachmentID); });
  if (!attachment) return std::unexpected(attachment.error());
  if (!*attachment) return std::unexpected(toolError(ToolError::Kind::notFound));
  // An attachment is as visible as its owner: a session's follows that session under the scope, a
  // note's needs the full scope. This must precede the text read, which is not given the scope.
  if (const std::string* session = (*attachment)->owner.sessionID()) {
    auto lookup = readStoreOnce(reads.get(), "session", [&] { return store::session(reader, *session, scope); });
    if (!lookup) return std::unexpected(lookup.error());
    if (!lookup->isVisible()) return std::unexpected(toolError(ToolError::Kind::notFound));
  } else if (!isAllScope(scope)) {
    return std::unexpected(toolError(ToolError::Kind::notFound));
  }
  // The attachment row read above names the file the chunks begin with.
  auto text = readStoreOnce(reads.get(), "attachmentText", [&] {
    return store::attachmentText(reader, arguments.attachmentID, (*attachment)->fileName);
  });
  if (!text) return std::unexpected(text.error());

  // A slice never holds more than the page's character budget either, so
  // that every slice fits a reply; next_offset reads on from where it ends.
  const auto total = static_cast<std::int64_t>(platform::graphemeCount(*text));
  // The floor of 1 keeps paging moving: with a budget of 0 an empty slice would give a next offset
  // equal to the current one. A budget of 5000 gives slices of 5000, one of 20000 gives 12000.
  const std::int64_t sliceLength =
      std::max<std::int64_t>(1, std::min(kAttachmentSliceCharacters, characterBudget));
  // A negative offset starts at 0 and one past the end starts at the end, giving an empty slice
  // and no next offset. Clamping before the addition also keeps the sum below from overflowing.
  const std::int64_t start = std::min(total, std::max<std::int64_t>(0, arguments.offset));
  // For 30000 characters and slices of 12000, offset 12000 ends at 24000, which becomes the next
  // offset; offset 24000 ends at 30000 and has none.
  const std::int64_t end = std::min(total, start + sliceLength);
  std::string slice;
  if (end > start) {
    slice = platform::graphemeSlice(*text, static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
  }
  // The offset reported is the clamped start, so it can differ from the one asked for.
  AttachmentTextRecord record{
      .attachmentID = arguments.attachmentID.text(),
      .name = (*attachment)->fileName,
      .text = std::move(slice),
      .offset = start,
      .totalCharacters = total,
      .nextOffset = end < total ? std::optional(end) : std::nullopt,
  };
  ToolPage<AttachmentTextRecord> page;
  page.items.push_back(std::move(record));
  return page;
}

}  // namespace nuvaro::retrieval
