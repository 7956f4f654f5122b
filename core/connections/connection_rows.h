// The rows the connection map is built from, as the store reads them for one
// period: sessions, named speakers' first lines, names in events, notes,
// note links and note chunks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/intelligence/events.h"
#include "core/notes/note.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

struct ConnectionSession {
  std::string id;
  platform::Date startedAt = 0;
  std::string title;                       // title, else primary application name, else empty
  std::optional<std::string> counterpart;  // trimmed; absent when blank
  bool operator==(const ConnectionSession&) const = default;
};

// The earliest segment of one named speaker (not the user) of a session.
struct SpokenLine {
  std::string sessionID;
  std::string name;
  std::string segmentID;
  bool operator==(const SpokenLine&) const = default;
};

// One person, company or project an event names.
struct EventName {
  std::string sessionID;
  std::string eventID;
  EntityKind kind = EntityKind::person;
  std::string name;                      // trimmed, not blank
  std::optional<std::string> segmentID;  // the event's first segment
  bool operator==(const EventName&) const = default;
};

struct NoteRow {
  platform::UUID id;
  std::string title;
  NoteKind kind = NoteKind::note;
  std::int64_t updatedAt = 0;  // milliseconds since 1970
  bool operator==(const NoteRow&) const = default;
};

struct NoteLinkRow {
  platform::UUID noteID;
  std::string sessionID;
  std::optional<platform::Date> attachedAt;
  bool operator==(const NoteLinkRow&) const = default;
};

// One chunk of a note, or of a file attached to a note.
struct NotePiece {
  platform::UUID noteID;
  platform::UUID chunkID;
  std::string text;
  bool operator==(const NotePiece&) const = default;
};

}  // namespace nuvaro::core
