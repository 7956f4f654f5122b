// The capture pipeline's writes: each new transcript segment with the
// creation or widening of its session and the removal of the segments it
// replaces (with everything derived from them), capture gaps, and the names
// the user gives to speakers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/capture_gap.h"
#include "core/capture/segment.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/time/date.h"
#include "store/schema/store_write_error.h"
#include "store/writer/store.h"

namespace nuvaro::store {

// The most characters (user-perceived) of a speaker name the user gives.
inline constexpr std::size_t kSpeakerUserNameLimit = 40;

// One captured segment with what saveCapture needs to know about its session.
struct CaptureWrite {
  core::Segment segment;
  std::string sessionID;
  bool isNewSession = false;                    // the segment opens the session
  std::optional<core::AppIdentity> primaryApp;  // the session's primary application now
  std::vector<std::string> replacedSegmentIDs;  // earlier segments this one replaces, in order
  bool operator==(const CaptureWrite&) const = default;
};

// --- Operations, one write transaction each --------------------------------

// Stores `segment` in session `sessionID`: a new session is created with the
// segment's times, an existing one widened to cover them, and its primary
// application set to `primaryApp` (none clears it). Each replaced id that
// names a stored segment removes that segment, narrows or deletes its
// session, removes the session's events and question threads, and resets
// its derived data when jobs were ever queued for it; then action items
// that lost their evidence and jobs that lost their target go. Fails with
// the database's error (a new session whose id exists, an existing session
// that does not, a segment id already stored) or `invalidDate`; nothing is
// then stored.
std::expected<void, StoreWriteError> saveCapture(Store& store, const core::Segment& segment, std::string_view sessionID,
                                                 bool isNewSession, const std::optional<core::AppIdentity>& primaryApp,
                                                 std::span<const std::string> replacedSegmentIDs = {});

// Stores the captures in order, each exactly as saveCapture does, all in one
// write transaction with the statements prepared once: for callers that
// write many segments at a time. Fails as saveCapture does; nothing of the
// batch is then stored.
std::expected<void, StoreWriteError> saveCaptures(Store& store, std::span<const CaptureWrite> captures);

// Stores a gap (an absent end or source as NULL). Fails with the database's
// error (a gap id already stored) or `invalidDate`.
std::expected<void, StoreWriteError> openCaptureGap(Store& store, const core::CaptureGap& gap);

// Ends the gap `gapID` at `endedAt` if it is still open; a closed or unknown
// gap is left as it is. Fails with the database's error or `invalidDate`.
std::expected<void, StoreWriteError> closeCaptureGap(Store& store, std::string_view gapID, platform::Date endedAt);

// Ends every open gap at `endedAt`. Fails with the database's error or `invalidDate`.
std::expected<void, StoreWriteError> closeOpenCaptureGaps(Store& store, platform::Date endedAt);

// Sets the user's name for one speaker of one session: `name` trimmed of
// white space and line breaks (general category Z, U+000A–U+000D, U+0085;
// not TAB) and cut to its first 40 characters, NULL when nothing is left
// (none counts as empty). The name then stands above any automatic one; a
// remembered-voice link is dropped, a "declined" state kept.
// Fails with the database's error (an unknown session fails on its foreign key).
std::expected<void, platform::SqlError> setSpeakerUserName(Store& store, std::string_view speakerKey,
                                                           std::string_view sessionID,
                                                           std::optional<std::string_view> name);

// The stored form of a user-given speaker name: trimmed, at most 40
// characters, none when empty.
std::optional<std::string> storedSpeakerUserName(std::optional<std::string_view> name);

// --- Steps inside the caller's write transaction --------------------------

// After segments of `sessionID` were removed: deletes its events (repairing
// other sessions' supersede chains), then fits its times to the remaining
// segments, or deletes it when none remain. Returns the database's error.
std::expected<void, platform::SqlError> reconcileSessionAfterRemoval(platform::Connection& db,
                                                                     std::string_view sessionID,
                                                                     std::int64_t nowMilliseconds);

// Deletes the action items whose evidence list is not valid JSON or names a
// segment that no longer exists (an empty list stays), then the jobs whose
// target is gone. Returns the database's error.
std::expected<void, platform::SqlError> sweepOrphans(platform::Connection& db);

}  // namespace nuvaro::store
