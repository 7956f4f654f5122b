// Questions to the assistant and the numbered evidence handed to the
// answering model: transcript lines and note passages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/live_utterance.h"
#include "core/intelligence/search_query.h"
#include "platform/time/date.h"

namespace nuvaro::core {

// A question with the memory its answer may draw on. Equal when the
// questions are canonically equivalent and scopes, live lists and spans equal.
struct UserRequest {
  // The most characters of a question once trimmed.
  static constexpr std::size_t maxQuestionLength = 2000;

  std::string question;  // trimmed, 1 to 2000 characters
  RetrievalScope scope = RetrievalScope::all();
  std::vector<LiveUtterance> live;  // the live transcript of a meeting in progress; empty otherwise
  LiveSpan liveSpan = LiveSpan::recent;
  friend bool operator==(const UserRequest& a, const UserRequest& b);

  // An ordinary question: none when the question is empty once trimmed of
  // white space or longer than 2000 characters. `live` is empty, the span
  // `recent`.
  static std::optional<UserRequest> make(std::string_view question, RetrievalScope scope);

  // A question about the meeting in progress, over all sessions: none for a
  // question `make` refuses and for an empty live transcript.
  static std::optional<UserRequest> makeLive(std::string_view question, std::vector<LiveUtterance> live,
                                             LiveSpan liveSpan);
};

// One numbered transcript line; a stored answer cites `number`, `segmentID`
// and `sessionID`. Equality compares every field, texts canonically.
struct Evidence {
  std::int64_t number = 0;
  std::string segmentID;
  std::string sessionID;
  platform::Date startedAt = 0;
  std::string speakerName;
  std::optional<std::string> sessionTitle;
  std::optional<std::string> app;
  std::string text;
  friend bool operator==(const Evidence& a, const Evidence& b);
};

// One numbered passage of a note or of an attachment's text (one stored
// chunk). Equality compares every field, texts canonically.
struct NoteEvidence {
  std::int64_t number = 0;
  std::string chunkID;
  std::optional<std::string> noteID;        // when a note owns the chunk
  std::optional<std::string> sessionID;     // when a session owns it
  std::optional<std::string> attachmentID;  // when the chunk is attachment text
  std::optional<std::string> attachmentName;
  std::string title;
  std::string text;
  friend bool operator==(const NoteEvidence& a, const NoteEvidence& b);
};

}  // namespace nuvaro::core
