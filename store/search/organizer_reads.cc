/*
 * Answers the notes organizer's questions from the store: which notes are still to file, which
 * folders and names it may pick, what a note says, and what waits for the user. The public
 * functions, apart from the stream, do their work in one reader.read callback, and the first SQL
 * or column error ends it and is returned in place of a partial result. Shared SQL conditions are
 * spliced into the queries, so counts and lists apply the same test for an open question. The
 * one-time list and the stream both go through readToConfirmItems.
 */
#include "store/search/organizer_reads.h"

#include <algorithm>
#include <utility>

#include "core/notes/canvas_document.h"
#include "core/notes/canvas_text.h"
#include "platform/text/case_mapping.h"
#include "platform/text/normalization.h"
#include "store/search/link_suggestion_reads.h"
#include "store/search/note_reads.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

// Puts the shared condition between the two parts with nothing added, so the prefix must end in a
// space and the suffix start with one. These queries read notes without an alias, so the condition
// has to name its columns bare, and they must not also exist in folders, which the filing query
// joins. Suffixes go on with AND and no brackets are added, so a top-level OR in the condition
// would change what they mean.
std::string unfiled(std::string_view prefix, std::string_view suffix = {}) {
  return std::string(prefix) + std::string(kOpenForFilingCondition) + std::string(suffix);
}

// An unknown kind falls back to note instead of failing the read, so one odd row cannot block a
// whole list.
core::NoteKind kindOf(const std::string& raw) {
  return core::noteKindFromRawValue(raw).value_or(core::NoteKind::note);
}

// For queries that give one row with one integer. The outer result carries an SQL error and the
// inner optional a missing row, which counts as 0.
std::expected<std::int64_t, SqlError> singleCount(Connection& db, const std::string& sql) {
  auto select = db.prepare(sql);
  if (!select) return std::unexpected(select.error());
  auto value = select->fetchOne([](Statement& row) { return row.int64(0); });
  if (!value) return std::unexpected(value.error());
  return value->value_or(0);
}

// The note part of a question row (note_id, title, kind, created_at in the
// first four columns); none for a note id that is no UUID.
std::expected<std::optional<ToConfirmItem>, SqlError> toConfirmItemFromRow(const Statement& row) {
  // The columns are read before the id is parsed, so a column error fails the read even in a row
  // that would be skipped for its id.
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.text(1);
  if (!title) return std::unexpected(title.error());
  auto kind = row.text(2);
  if (!kind) return std::unexpected(kind.error());
  auto createdAt = row.int64(3);
  if (!createdAt) return std::unexpected(createdAt.error());
  // A malformed id is a successful empty result, not an error: the caller drops that row and goes
  // on.
  auto uuid = platform::UUID::parse(*id);
  if (!uuid) return std::nullopt;
  return ToConfirmItem{*uuid, std::move(*title), kindOf(*kind), platform::dateFromMillisecondsSince1970(*createdAt),
                       ToConfirmItem::Filing{}};
}

// Runs the two queries one after the other into one vector, so filing questions come before link
// questions without a sort. Both SELECTs must keep the note's four columns first, in the order
// toConfirmItemFromRow reads them.
std::expected<std::vector<ToConfirmItem>, SqlError> readToConfirmItems(Connection& db) {
  std::vector<ToConfirmItem> items;
  // The inner join leaves out notes with no asked folder and notes whose asked folder no longer
  // exists, so a filing question has a folder name to show.
  auto filing = db.prepare(
      "SELECT n.id AS note_id, n.title, n.kind, n.created_at, f.id AS folder_id, f.name FROM notes n "
      "JOIN folders f ON f.id = n.asked_folder_id\nWHERE " +
      std::string(kOpenForFilingCondition) + "\nORDER BY n.created_at, n.id");
  if (!filing) return std::unexpected(filing.error());
  while (true) {
    auto ready = filing->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto item = toConfirmItemFromRow(*filing);
    if (!item) return std::unexpected(item.error());
    auto folderID = filing->text(4);
    if (!folderID) return std::unexpected(folderID.error());
    auto name = filing->text(5);
    if (!name) return std::unexpected(name.error());
    // Skipping here is enough to move on, since the next row is fetched by the step at the top of
    // the loop.
    if (!*item) continue;
    (*item)->question = ToConfirmItem::Filing{std::move(*folderID), std::move(*name)};
    items.push_back(std::move(**item));
  }
  // The aliases x, s and n are fixed by the spliced texts and the joins; kOpenSuggestionCondition
  // refers to x. The name falls back from the session's title to its app name and then to empty
  // text, but only on NULL: a title stored as empty text is kept.
  auto links = db.prepare(
      "SELECT x.note_id, n.title, n.kind, n.created_at, s.id, COALESCE(s.title, s.primary_app_name, '') AS name, "
      "s.started_at, x.near_at,\n  " +
      std::string(kNearSegmentExpression) +
      "\nFROM link_suggestions x JOIN sessions s ON s.id = x.session_id JOIN notes n ON n.id = x.note_id\nWHERE " +
      std::string(kOpenSuggestionCondition) + "\nORDER BY s.started_at DESC, n.created_at");
  if (!links) return std::unexpected(links.error());
  while (true) {
    auto ready = links->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto item = toConfirmItemFromRow(*links);
    if (!item) return std::unexpected(item.error());
    // The suggestion's columns start at index 4, right after the note's four; a column added
    // before s.id would shift them and needs this offset changed.
    auto suggestion = linkSuggestionFromRow(*links, 4);
    if (!suggestion) return std::unexpected(suggestion.error());
    if (!*item) continue;
    (*item)->question = std::move(*suggestion);
    items.push_back(std::move(**item));
  }
  return items;
}

// The extracted text of one attachment: its chunk texts in chunk order,
// joined by a line feed. Read in order and joined here, since GROUP_CONCAT
// does not promise to keep the order of its sub-query.
std::expected<std::string, SqlError> attachmentChunkText(Statement& chunks, const std::string& attachmentID) {
  // The statement is reused for each attachment, and SQLite refuses a new binding on a statement
  // that has been stepped and not reset. The parameter index counts from 1, unlike the column
  // index below.
  chunks.reset();
  if (auto bound = chunks.bind(1, attachmentID); !bound) return std::unexpected(bound.error());
  auto texts = chunks.fetchAll([](Statement& row) { return row.text(0); });
  if (!texts) return std::unexpected(texts.error());
  std::string joined;
  for (std::size_t i = 0; i < texts->size(); ++i) {
    // The separator depends on the position, not on the text, so an empty chunk still adds its
    // line feed: "a", "" and "b" give "a", an empty line and "b". No chunks give empty text.
    if (i > 0) joined += '\n';
    joined += (*texts)[i];
  }
  return joined;
}

}  // namespace

// Works as a rotation, so a caller can carry on after the last note it handled and still reach the
// earlier ones. With notes (10, a), (20, b), (30, c) and `after` = b, the result is c, a, b: the
// anchor itself closes the list if it is still open and not excluded.
std::expected<std::vector<std::string>, SqlError> unfiledNoteIDs(const StoreReader& reader,
                                                                const std::set<std::string>& excluding,
                                                                const std::optional<std::string>& after) {
  return reader.read([&](Connection& db) -> std::expected<std::vector<std::string>, SqlError> {
    // The creation time is kept beside the id because the two together are the sort key compared
    // with the anchor's.
    struct Listed {
      std::int64_t createdAt = 0;
      std::string id;
    };
    auto select = db.prepare(unfiled("SELECT id, created_at FROM notes WHERE ",
                                     " AND asked_folder_id IS NULL AND proposed_folder_name IS NULL\n"
                                     "ORDER BY created_at, id"));
    if (!select) return std::unexpected(select.error());
    auto rows = select->fetchAll([](Statement& row) -> std::expected<Listed, SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto createdAt = row.int64(1);
      if (!createdAt) return std::unexpected(createdAt.error());
      return Listed{*createdAt, std::move(*id)};
    });
    if (!rows) return std::unexpected(rows.error());
    // Compares the stored id text exactly, so an excluded id in another letter case does not
    // match.
    std::erase_if(*rows, [&](const Listed& row) { return excluding.contains(row.id); });
    std::vector<std::string> ids;
    auto collect = [&](auto keep) {
      for (const Listed& row : *rows) {
        if (keep(row)) ids.push_back(row.id);
      }
    };
    std::optional<Listed> anchor;
    if (after) {
      // The anchor is looked up among all notes, not in the rows above: it may have been filed,
      // asked about or excluded since, and its place in the order still counts.
      auto read = db.prepare("SELECT created_at, id FROM notes WHERE id = ?", *after);
      if (!read) return std::unexpected(read.error());
      auto found = read->fetchOne([](Statement& row) -> std::expected<Listed, SqlError> {
        auto createdAt = row.int64(0);
        if (!createdAt) return std::unexpected(createdAt.error());
        auto id = row.text(1);
        if (!id) return std::unexpected(id.error());
        return Listed{*createdAt, std::move(*id)};
      });
      if (!found) return std::unexpected(found.error());
      anchor = std::move(*found);
    }
    if (!anchor) {
      collect([](const Listed&) { return true; });
      return ids;
    }
    // Compares time first and id second, as the ORDER BY does; with time alone, notes created in
    // the same millisecond as the anchor would all land in the second group.
    auto isAfterAnchor = [&](const Listed& row) {
      return std::tie(row.createdAt, row.id) > std::tie(anchor->createdAt, anchor->id);
    };
    // Two passes over the sorted rows with opposite tests, so each row is taken once and both
    // groups stay in order.
    collect(isAfterAnchor);
    collect([&](const Listed& row) { return !isAfterAnchor(row); });
    return ids;
  });
}

std::expected<std::set<platform::UUID>, SqlError> keptUnfiledNoteIDs(const StoreReader& reader) {
  return reader.read([](Connection& db) -> std::expected<std::set<platform::UUID>, SqlError> {
    auto select = db.prepare("SELECT id FROM notes WHERE folder_id IS NULL AND is_kept_unfiled = 1");
    if (!select) return std::unexpected(select.error());
    auto texts = select->fetchAll([](Statement& row) { return row.text(0); });
    if (!texts) return std::unexpected(texts.error());
    std::set<platform::UUID> ids;
    for (const std::string& text : *texts) {
      // Id texts that are no UUID are left out without an error.
      if (auto id = platform::UUID::parse(text)) ids.insert(*id);
    }
    return ids;
  });
}

// Counts notes, not names: two open notes that propose the same folder name count as 2, while
// filingOptions lists that name once.
std::expected<std::int64_t, SqlError> proposedNoteCount(const StoreReader& reader) {
  return reader.read([](Connection& db) {
    return singleCount(db, unfiled("SELECT COUNT(*) FROM notes WHERE ", " AND proposed_folder_name IS NOT NULL"));
  });
}

std::expected<FilingOptions, SqlError> filingOptions(const StoreReader& reader, std::int64_t folderLimit,
                                                     std::int64_t proposalLimit) {
  // A negative LIMIT would mean "all" to SQLite.
  const std::int64_t folders = std::max<std::int64_t>(folderLimit, 0);
  // Clamped before the cast, since -1 as an unsigned size would become a huge limit and let every
  // name through.
  const std::size_t proposals = static_cast<std::size_t>(std::max<std::int64_t>(proposalLimit, 0));
  return reader.read([&](Connection& db) -> std::expected<FilingOptions, SqlError> {
    FilingOptions options;
    auto folderRows = db.prepare("SELECT id, name FROM folders ORDER BY updated_at DESC, rowid DESC LIMIT ?", folders);
    if (!folderRows) return std::unexpected(folderRows.error());
    auto read = folderRows->fetchAll([](Statement& row) -> std::expected<FilingOptions::Folder, SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto name = row.text(1);
      if (!name) return std::unexpected(name.error());
      return FilingOptions::Folder{std::move(*id), std::move(*name)};
    });
    if (!read) return std::unexpected(read.error());
    options.folders = std::move(*read);
    // No LIMIT in the SQL, because the limit applies after spellings are merged. With a limit of 2
    // and the names "Work", "work", "Home", the loop gives "Work" and "Home"; a LIMIT 2 here would
    // leave only "Work".
    auto names = db.prepare(unfiled("SELECT proposed_folder_name FROM notes WHERE ",
                                    " AND proposed_folder_name IS NOT NULL ORDER BY created_at, id"));
    if (!names) return std::unexpected(names.error());
    auto proposed = names->fetchAll([](Statement& row) { return row.text(0); });
    if (!proposed) return std::unexpected(proposed.error());
    // Holds the NFKC and lower-case form of the names taken so far. The first spelling met, from
    // the oldest note, is the one listed.
    std::set<std::string> keys;
    for (std::string& name : *proposed) {
      if (options.proposals.size() >= proposals) break;
      // Keyed without trimming: " Projects" is a proposal of its own here.
      if (keys.insert(platform::lowercased(platform::nfkc(name))).second) options.proposals.push_back(std::move(name));
    }
    return options;
  });
}

std::expected<std::optional<OrganizingMaterial>, SqlError> organizingMaterial(const StoreReader& reader,
                                                                             std::string_view noteID) {
  return reader.read([&](Connection& db) -> std::expected<std::optional<OrganizingMaterial>, SqlError> {
    auto select = db.prepare("SELECT title, body, kind FROM notes WHERE id = ?", noteID);
    if (!select) return std::unexpected(select.error());
    auto ready = select->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return std::nullopt;
    auto title = select->text(0);
    if (!title) return std::unexpected(title.error());
    auto body = select->text(1);
    if (!body) return std::unexpected(body.error());
    auto kind = select->text(2);
    if (!kind) return std::unexpected(kind.error());
    // The statement was stepped to its one row and not to the end, so the reset finishes it before
    // the attachment queries run.
    select->reset();
    OrganizingMaterial material{std::move(*title), kindOf(*kind), {}, {}};
    if (material.kind == core::NoteKind::canvas) {
      auto canvas = core::CanvasDocument::parse(*body);
      // A canvas body is stored as a document, so its plain text is extracted; the other kinds
      // hand over the body as it stands.
      material.text = canvas ? core::plainText(*canvas) : std::string();
    } else {
      material.text = std::move(*body);
    }
    auto attachments =
        db.prepare("SELECT a.id, a.file_name FROM attachments a WHERE a.note_id = ? ORDER BY a.created_at, a.rowid",
                   noteID);
    if (!attachments) return std::unexpected(attachments.error());
    auto files = attachments->fetchAll([](Statement& row) -> std::expected<std::pair<std::string, std::string>, SqlError> {
      auto id = row.text(0);
      if (!id) return std::unexpected(id.error());
      auto name = row.text(1);
      if (!name) return std::unexpected(name.error());
      return std::pair{std::move(*id), std::move(*name)};
    });
    if (!files) return std::unexpected(files.error());
    // Prepared once and run again for each file by attachmentChunkText.
    auto chunks = db.prepare("SELECT c.text FROM note_chunks c WHERE c.attachment_id = ? ORDER BY c.chunk_index");
    if (!chunks) return std::unexpected(chunks.error());
    for (auto& [id, name] : *files) {
      auto text = attachmentChunkText(*chunks, id);
      if (!text) return std::unexpected(text.error());
      // A file without chunks is still listed, with empty text, so its name can be judged.
      material.files.push_back({std::move(name), std::move(*text)});
    }
    return material;
  });
}

std::expected<FilingRowState, SqlError> filingRowState(const StoreReader& reader, const NotesFiled::Change& change) {
  return reader.read([&](Connection& db) -> std::expected<FilingRowState, SqlError> {
    auto select = db.prepare("SELECT folder_id, title FROM notes WHERE id = ?", change.noteID);
    if (!select) return std::unexpected(select.error());
    auto ready = select->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return FilingRowState::gone;
    // Read as optional because a note in no folder has NULL here, which is a valid state to
    // compare and not an error.
    auto folder = select->optionalText(0);
    if (!folder) return std::unexpected(folder.error());
    auto title = select->text(1);
    if (!title) return std::unexpected(title.error());
    return compareFilingRow(change.folderID, change.titleDigest, *folder, *title);
  });
}

std::expected<std::int64_t, SqlError> toConfirmCount(const StoreReader& reader) {
  return reader.read([](Connection& db) {
    // Both counts are sub-queries of one statement, so they come back as a single row holding the
    // sum: 2 asked notes and 3 open suggestions give 5. The join to sessions leaves out
    // suggestions whose session is gone, as the list's join does.
    return singleCount(db, "SELECT (SELECT COUNT(*) FROM notes WHERE asked_folder_id IS NOT NULL AND " +
                               std::string(kOpenForFilingCondition) +
                               ")\n     + (SELECT COUNT(*) FROM link_suggestions x JOIN sessions s ON s.id = "
                               "x.session_id\n        WHERE " +
                               std::string(kOpenSuggestionCondition) + ")");
  });
}

std::expected<std::vector<ToConfirmItem>, SqlError> toConfirmItems(const StoreReader& reader) {
  return reader.read([](Connection& db) { return readToConfirmItems(db); });
}

// The callback captures nothing, so it holds no reference to this call's locals when it runs again
// later.
platform::AsyncStream<std::vector<ToConfirmItem>> toConfirmItemStream(const StoreReader& reader) {
  return reader.observe<std::vector<ToConfirmItem>>([](Connection& db) { return readToConfirmItems(db); });
}

}  // namespace nuvaro::store
