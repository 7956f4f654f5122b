// The user's edits of one session's speakers: merging a numbered remote
// voice into another and undoing it, and the remembered-voice matches with
// the user's answers to them.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "platform/sql/sql_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// Why a speaker merge was refused (or the database's error).
enum class SpeakerMergeErrorKind {
  refused,   // a key is not a numbered remote key, the keys are equal, one is absent, or the merge would chain
  database,  // SQLite refused a statement (see `sql`)
};

struct SpeakerMergeError {
  SpeakerMergeErrorKind kind = SpeakerMergeErrorKind::refused;
  std::optional<platform::SqlError> sql;

  SpeakerMergeError() = default;
  SpeakerMergeError(platform::SqlError error) : kind(SpeakerMergeErrorKind::database), sql(std::move(error)) {}
  bool operator==(const SpeakerMergeError&) const = default;
};

// The outcome of matching one speaker against the remembered voices: sure
// enough to name the speaker, or a question for the user.
struct RememberedVoiceMatch {
  struct Auto {
    std::string name;
    bool operator==(const Auto&) const = default;
  };
  struct Ask {
    bool operator==(const Ask&) const = default;
  };
  std::variant<Auto, Ask> value;

  static RememberedVoiceMatch automatic(std::string name) { return {Auto{std::move(name)}}; }
  static RememberedVoiceMatch ask() { return {Ask{}}; }
  bool operator==(const RememberedVoiceMatch&) const = default;
};

// Shows speaker `speakerKey` of `sessionID` as `targetKey`. Both must be
// numbered remote keys ("remote-1" and up), differ, be present in the
// session (a segment speaks with the key, or a speaker is merged into it),
// the target must not be merged itself and nothing may be merged into
// `speakerKey`; otherwise fails with `refused` and writes nothing. A speaker
// merged elsewhere before is moved to the target.
std::expected<void, SpeakerMergeError> mergeSpeaker(Store& store, std::string_view speakerKey,
                                                    std::string_view sessionID, std::string_view targetKey);

// Shows the speaker as itself again; a speaker that is not merged is left as
// it is. Fails with the database's error.
std::expected<void, platform::SqlError> unmergeSpeaker(Store& store, std::string_view speakerKey,
                                                       std::string_view sessionID);

// Records a remembered-voice match for the speaker: a sure match names it
// after voice `voiceID` and clears a pending question, an `ask` match leaves
// the question. A user-given name, a name the enrichment found in the
// conversation and the user's earlier refusal win: nothing is then written.
// Fails with the database's error.
std::expected<void, platform::SqlError> applyRememberedVoice(Store& store, const RememberedVoiceMatch& match,
                                                             std::string_view voiceID, std::string_view speakerKey,
                                                             std::string_view sessionID);

// The user's "not this voice" for the speaker: a voice-given name goes, an
// enrichment name stays, and later matches for the speaker are ignored.
// Fails with the database's error.
std::expected<void, platform::SqlError> declineRememberedVoice(Store& store, std::string_view speakerKey,
                                                               std::string_view sessionID);

// Drops voice `voiceID` from every session: its pending questions go, the
// names it gave and the refusals stay. Fails with the database's error.
std::expected<void, platform::SqlError> forgetRememberedVoice(Store& store, std::string_view voiceID);

}  // namespace nuvaro::store
