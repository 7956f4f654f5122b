// Links between notes and recorded sessions: links handed to the store,
// linked notes and sessions, and suggested links with their two constants.
#pragma once

#include <optional>
#include <string>

#include "core/notes/note.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A link from a note to a session, as a caller hands it to the store writer.
struct NoteSessionLink {
  std::string sessionID;
  std::optional<platform::Date> attachedAt;  // none when the caller gives none

  friend bool operator==(const NoteSessionLink& a, const NoteSessionLink& b);
};

// A note linked to a given session.
struct LinkedNote {
  NoteSummary note;
  std::optional<platform::Date> attachedAt;

  friend bool operator==(const LinkedNote& a, const LinkedNote& b);
};

// A session to which a given note is linked.
struct NoteLink {
  std::string sessionID;
  std::optional<std::string> title;
  std::optional<std::string> appName;  // the session's primary application
  platform::Date startedAt = 0;
  std::optional<platform::Date> attachedAt;

  friend bool operator==(const NoteLink& a, const NoteLink& b);
};

// A session that has at least one linked note, identified by `id`.
struct LinkedSession {
  std::string id;
  std::optional<std::string> title;
  std::optional<std::string> appName;
  platform::Date startedAt = 0;

  friend bool operator==(const LinkedSession& a, const LinkedSession& b);
};

// A session suggested for linking to a given note.
struct LinkSuggestion {
  // The similarity a note and a stretch of a session's transcript must reach
  // for an open suggestion.
  static constexpr float minimumSimilarity = 0.72f;
  // Seconds before a session's start and after its end within which a new
  // note is a candidate for it.
  static constexpr double window = 600.0;

  std::string sessionID;
  std::string sessionName;  // title, else primary application name, else empty
  platform::Date startedAt = 0;
  platform::Date nearAt = 0;  // start of the stretch closest to the note
  std::optional<std::string> nearSegmentID;

  friend bool operator==(const LinkSuggestion& a, const LinkSuggestion& b);
};

// A note suggested for linking to a given session.
struct SuggestedNote {
  NoteSummary note;
  platform::Date createdAt = 0;
  platform::Date nearAt = 0;
  std::optional<std::string> nearSegmentID;

  friend bool operator==(const SuggestedNote& a, const SuggestedNote& b);
};

}  // namespace nuvaro::core
