// Note search records: one hit (a stored chunk of note text) and the word
// search request over note chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/notes/note_owner.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// One hit of a note search.
struct FoundNoteChunk {
  platform::UUID chunkID;
  NoteOwner owner;
  std::optional<platform::UUID> attachmentID;  // none for a note's or session's own text
  std::optional<std::string> attachmentName;
  std::string title;  // the note's title, else the session's, else empty
  std::optional<platform::Date> sessionStartedAt;
  std::string text;
  platform::Date updatedAt = 0;

  friend bool operator==(const FoundNoteChunk& a, const FoundNoteChunk& b);
};

// A word search over note chunks.
struct NoteChunkMatch {
  std::vector<std::string> words;  // every word must occur in a hit's text
  std::int64_t limit = 0;          // the most hits to return
  std::optional<std::string> counterpart;

  friend bool operator==(const NoteChunkMatch& a, const NoteChunkMatch& b);
};

}  // namespace nuvaro::core
