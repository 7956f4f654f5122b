/*
 * Builds checked questions and defines equality for questions and evidence. Both factories pass
 * the text through one check, so they accept the same questions and differ in scope and live
 * transcript. The comparisons are written out by hand because a defaulted one would compare texts
 * byte by byte; a field added to one of these types must be added to its operator too.
 */
#include "core/intelligence/questions.h"

#include "platform/text/canonical_text.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/trimming.h"

namespace nuvaro::core {
namespace {

std::optional<std::string> checkedQuestion(std::string_view question) {
  const std::string_view trimmed = platform::trimmedWhiteSpace(question);
  // The length is judged after trimming and in grapheme clusters: exactly 2000 characters pass,
  // however many spaces surround them.
  if (trimmed.empty() || platform::graphemeCountExceeds(trimmed, UserRequest::maxQuestionLength)) return std::nullopt;
  // `trimmed` is a view into the caller's text, so the result is copied out.
  return std::string(trimmed);
}

}  // namespace

bool operator==(const UserRequest& a, const UserRequest& b) {
  // "が" as one scalar equals か followed by U+3099 here, though their bytes differ.
  return platform::canonicallyEqual(a.question, b.question) && a.scope == b.scope && a.live == b.live &&
         a.liveSpan == b.liveSpan;
}

bool operator==(const Evidence& a, const Evidence& b) {
  return a.number == b.number && platform::canonicallyEqual(a.segmentID, b.segmentID) &&
         platform::canonicallyEqual(a.sessionID, b.sessionID) && a.startedAt == b.startedAt &&
         platform::canonicallyEqual(a.speakerName, b.speakerName) &&
         platform::canonicallyEqualOptional(a.sessionTitle, b.sessionTitle) &&
         platform::canonicallyEqualOptional(a.app, b.app) && platform::canonicallyEqual(a.text, b.text);
}

bool operator==(const NoteEvidence& a, const NoteEvidence& b) {
  return a.number == b.number && platform::canonicallyEqual(a.chunkID, b.chunkID) &&
         platform::canonicallyEqualOptional(a.noteID, b.noteID) &&
         platform::canonicallyEqualOptional(a.sessionID, b.sessionID) &&
         platform::canonicallyEqualOptional(a.attachmentID, b.attachmentID) &&
         platform::canonicallyEqualOptional(a.attachmentName, b.attachmentName) &&
         platform::canonicallyEqual(a.title, b.title) && platform::canonicallyEqual(a.text, b.text);
}

std::optional<UserRequest> UserRequest::make(std::string_view question, RetrievalScope scope) {
  auto checked = checkedQuestion(question);
  if (!checked) return std::nullopt;
  // The values are matched to the fields by position, so reordering the struct's fields affects
  // this line and the one in makeLive().
  return UserRequest{std::move(*checked), std::move(scope), {}, LiveSpan::recent};
}

std::optional<UserRequest> UserRequest::makeLive(std::string_view question, std::vector<LiveUtterance> live,
                                                 LiveSpan liveSpan) {
  auto checked = checkedQuestion(question);
  // An empty `live` is what marks an ordinary question, so a live one without utterances is
  // refused.
  if (!checked || live.empty()) return std::nullopt;
  return UserRequest{std::move(*checked), RetrievalScope::all(), std::move(live), liveSpan};
}

}  // namespace nuvaro::core
