// The notes organizer's reads: the notes still to organize and those kept
// unfiled, waiting proposals, the folders and proposed names to choose from,
// a note's text and files to judge, whether a recorded filing can still be
// undone, and the questions waiting for the user (list, count and stream).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/notes/note.h"
#include "core/notes/note_session_links.h"
#include "platform/sql/sql_error.h"
#include "platform/tasks/async_stream.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/reader/store_reader.h"
#include "store/writer/note_filing.h"

namespace nuvaro::store {

// The folders (most recently updated first) and proposed names (oldest note
// first, one spelling per name key) the organizer may choose from.
struct FilingOptions {
  struct Folder {
    std::string id;
    std::string name;
    bool operator==(const Folder&) const = default;
  };
  std::vector<Folder> folders;
  std::vector<std::string> proposals;
  bool operator==(const FilingOptions&) const = default;
};

// What the organizer reads of one note: its title, kind, readable text and
// the extracted text of each attached file.
struct OrganizingMaterial {
  struct File {
    std::string name;
    std::string text;
    bool operator==(const File&) const = default;
  };
  std::string title;
  core::NoteKind kind = core::NoteKind::note;
  std::string text;
  std::vector<File> files;
  bool operator==(const OrganizingMaterial&) const = default;
};

// A question waiting for the user about one note: file it into an existing
// folder, or link it to a session.
struct ToConfirmItem {
  struct Filing {
    std::string folderID;
    std::string folderName;
    bool operator==(const Filing&) const = default;
  };
  using Question = std::variant<Filing, core::LinkSuggestion>;

  platform::UUID noteID;
  std::string title;
  core::NoteKind kind = core::NoteKind::note;
  platform::Date createdAt = 0;
  Question question;
  bool operator==(const ToConfirmItem&) const = default;
};

// The id texts of the unfiled notes without a question, proposal or keep
// mark, oldest first (then by id), less those in `excluding`; with `after`,
// the notes after that note's (created_at, id) come first, then the others.
// An unknown `after` gives the plain order. One read; fails with the
// database's error.
std::expected<std::vector<std::string>, platform::SqlError> unfiledNoteIDs(const StoreReader& reader,
                                                                          const std::set<std::string>& excluding,
                                                                          const std::optional<std::string>& after);

// The notes in no folder that are kept unfiled. One read; fails with the
// database's error.
std::expected<std::set<platform::UUID>, platform::SqlError> keptUnfiledNoteIDs(const StoreReader& reader);

// How many open notes carry a proposed folder name. One read; fails with
// the database's error.
std::expected<std::int64_t, platform::SqlError> proposedNoteCount(const StoreReader& reader);

// At most `folderLimit` folders and `proposalLimit` proposals (a negative
// limit counts as 0). One read; fails with the database's error.
std::expected<FilingOptions, platform::SqlError> filingOptions(const StoreReader& reader, std::int64_t folderLimit,
                                                               std::int64_t proposalLimit);

// The note's material; none when there is no such note. A canvas body that
// does not parse gives empty text. One read; fails with the database's error.
std::expected<std::optional<OrganizingMaterial>, platform::SqlError> organizingMaterial(const StoreReader& reader,
                                                                                       std::string_view noteID);

// The state of one recorded filing change: gone without the note, else as
// compareFilingRow says. One read; fails with the database's error.
std::expected<FilingRowState, platform::SqlError> filingRowState(const StoreReader& reader,
                                                                 const NotesFiled::Change& change);

// Unfiled notes asked about a folder plus open link suggestions of existing
// sessions. One read; fails with the database's error.
std::expected<std::int64_t, platform::SqlError> toConfirmCount(const StoreReader& reader);

// The filing questions (oldest note first), then the link questions (latest
// session first, then oldest note). One read; fails with the database's
// error.
std::expected<std::vector<ToConfirmItem>, platform::SqlError> toConfirmItems(const StoreReader& reader);

// toConfirmItems now and after every committed change that alters it; a slow
// consumer sees only the latest list.
platform::AsyncStream<std::vector<ToConfirmItem>> toConfirmItemStream(const StoreReader& reader);

}  // namespace nuvaro::store
