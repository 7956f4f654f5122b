// A transcript query (words and filters) and one transcript line found by a
// read, with its session and keyset position.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture/segment.h"
#include "core/capture/session.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/sql/statement.h"
#include "store/reader/found.h"

namespace nuvaro::store {

// The query of the transcript search. Every text is matched literally (no
// wildcard, no full-text operator); absent fields do not filter.
struct SegmentMatch {
  std::vector<std::string> terms = {};              // all must occur in the segment's text
  std::optional<core::DateInterval> interval = {};  // the segment starts inside it (start included)
  std::optional<std::string> appName = {};          // in the session's or the segment's application name
  std::optional<core::SpeakerRole> speaker = {};    // user: the user's lines; remote / unknown: all others
  std::optional<std::string> counterpart = {};      // contained in the session's counterpart
  std::optional<std::string> sessionID = {};        // the segment's session
  std::optional<std::string> speakerName = {};      // a shown speaker name or a speaker label
  bool byRelevance = false;                         // full-text relevance instead of newest first
  std::optional<Position> after = {};               // keyset position, time order only
  std::int64_t limit = 0;                           // at most this many hits (a negative limit gives none)
  bool operator==(const SegmentMatch&) const = default;
};

// A hit's session, held once for every hit of a page that belongs to it
// (a page of fifty hits from three sessions holds three sessions, not fifty
// copies); compared by value.
class SharedSession {
 public:
  SharedSession() : session_(std::make_shared<const core::Session>()) {}
  SharedSession(core::Session session) : session_(std::make_shared<const core::Session>(std::move(session))) {}

  const core::Session& operator*() const { return *session_; }
  const core::Session* operator->() const { return session_.get(); }
  operator const core::Session&() const { return *session_; }
  bool operator==(const SharedSession& other) const {
    return session_ == other.session_ || *session_ == *other.session_;
  }

 private:
  std::shared_ptr<const core::Session> session_;
};

// One hit: the segment, its session, and its position (the segment's start in
// milliseconds, the decimal text of its sequence number).
struct FoundSegment {
  core::Segment segment;
  SharedSession session;
  Position position;
  bool operator==(const FoundSegment&) const = default;
};

// The counts of a transcript query: matching segments and the distinct
// sessions they belong to.
struct SegmentCounts {
  std::int64_t segmentCount = 0;
  std::int64_t sessionCount = 0;
  bool operator==(const SegmentCounts&) const = default;
};

// A decoded transcript row whose session is still to be loaded.
struct PendingSegment {
  core::Segment segment;
  std::optional<std::string> sessionID;
  Position position;
  bool operator==(const PendingSegment&) const = default;
};

// The segment, session id and position of a row carrying the columns of
// `transcript_segments`; none when the segment does not decode (an unknown
// source or speaker role). Fails when a required column is missing or of the
// wrong type.
std::expected<std::optional<PendingSegment>, platform::SqlError> pendingSegmentFromRow(const platform::Statement& row);

// Every row of `statement` that decodes, in order (see pendingSegmentFromRow).
std::expected<std::vector<PendingSegment>, platform::SqlError> pendingSegments(platform::Statement& statement);

// The rows as hits, in order, with their sessions loaded by one statement;
// a row without a session, or whose session no longer exists, is left out.
// Fails with the database's error.
std::expected<std::vector<FoundSegment>, platform::SqlError> withSessions(platform::Connection& connection,
                                                                          std::vector<PendingSegment> rows);

// The hit of a row carrying the columns of `transcript_segments` (with "seq"
// and "started_at") and its session; none when the row's segment does not
// decode (an unknown source or speaker role). Fails when a required column is
// missing or of the wrong type.
std::expected<std::optional<FoundSegment>, platform::SqlError> foundSegmentFromRow(const platform::Statement& row,
                                                                                   const SharedSession& session);

}  // namespace nuvaro::store
