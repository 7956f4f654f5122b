/*
 * Turns one stored session into memory items: it collects the session in one read, hands a prompt
 * and the formatted lines to the caller's extractor, decodes the answer into a source and imports
 * that. The extractor is called after the read has returned and before the lock is taken, so
 * neither is held while it works. A stage that stops the run early sets a flag in the report,
 * except for a session without a version or lines, which leaves the report at its defaults.
 */
#include "store/memory/brain_meeting.h"

#include <mutex>
#include <set>
#include <vector>

#include "core/memory/brain_extraction.h"
#include "platform/text/graphemes.h"
#include "store/memory/brain_importer.h"

namespace nuvaro::store {
namespace {

using platform::Connection;
using platform::SqlError;
using platform::Statement;

constexpr std::string_view kMeetingService = "nuvaro-meeting";
constexpr std::string_view kMeetingSummary = "会議";

constexpr std::string_view kEndedAtSQL = "SELECT COALESCE(ended_at, started_at) FROM sessions WHERE id = ?";
constexpr std::string_view kLinesSQL =
    "SELECT seq, source, speaker_role, speaker_display_name, voice_is_user, text FROM transcript_segments\n"
    "WHERE session_id = ? ORDER BY started_at, seq";
// MAX without GROUP BY gives one row even when no job matches, with null in it, so a session never
// enriched shows up as a null version and not as a missing row.
constexpr std::string_view kVersionSQL =
    "SELECT MAX(updated_at) FROM jobs WHERE type = ? AND target_id = ? AND status = 'completed'";
// Ties in the count fall to the name that sorts first, which keeps repeated reads stable: with B
// named twice and A named twice, A is chosen.
constexpr std::string_view kEntitySQL =
    "SELECT n.name FROM event_entities n JOIN events e ON e.id = n.event_id\n"
    "WHERE e.session_id = ? AND n.kind = ? GROUP BY n.name ORDER BY COUNT(*) DESC, n.name LIMIT 1";

struct Meeting {
  std::vector<core::BrainExtraction::MeetingLine> lines;
  platform::Date endedAt = 0;
  std::optional<std::int64_t> version;
  std::optional<std::string> company;
  std::optional<std::string> project;
};

std::expected<std::optional<platform::Date>, SqlError> endedAt(Connection& db, const std::string& sessionID) {
  auto statement = db.prepare(kEndedAtSQL, sessionID);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](const Statement& s) { return s.optionalInt64(0); });
  if (!row) return std::unexpected(row.error());
  // The outer optional is empty when the session has no row, the inner one when both times are
  // null; both are answered as no end.
  if (!*row || !**row) return std::optional<platform::Date>();
  return std::optional<platform::Date>(platform::dateFromMillisecondsSince1970(***row));
}

std::expected<core::BrainExtraction::MeetingLine, SqlError> meetingLine(const Statement& row) {
  auto seq = row.int64(0);
  auto source = row.optionalText(1);
  auto role = row.optionalText(2);
  auto name = row.optionalText(3);
  auto voiceIsUser = row.optionalInt64(4);
  auto text = row.optionalText(5);
  // Errors are checked in column order after the whole row was read, so the first failing column
  // is the one reported.
  for (const SqlError* error : {seq ? nullptr : &seq.error(), source ? nullptr : &source.error(),
                                role ? nullptr : &role.error(), name ? nullptr : &name.error(),
                                voiceIsUser ? nullptr : &voiceIsUser.error(), text ? nullptr : &text.error()}) {
    if (error != nullptr) return std::unexpected(*error);
  }
  core::BrainExtraction::MeetingLine line;
  line.seq = *seq;
  // Both conditions must hold, and a null flag counts as 0: a mic line with a null flag is not the
  // user's own voice. The self role only changes the speaker label below and does not count here.
  line.isOwnVoice = *source == "mic" && voiceIsUser->value_or(0) != 0;
  line.speaker = *role == "self" ? std::string("自分") : name->value_or("相手");
  line.text = text->value_or("");
  return line;
}

std::expected<std::optional<std::string>, SqlError> mostNamed(Connection& db, const std::string& sessionID,
                                                              std::string_view kind) {
  auto statement = db.prepare(kEntitySQL, sessionID, kind);
  if (!statement) return std::unexpected(statement.error());
  auto row = statement->fetchOne([](const Statement& s) { return s.optionalText(0); });
  if (!row) return std::unexpected(row.error());
  return row->value_or(std::nullopt);
}

// The meeting of `sessionID` in one read transaction; none when there is no
// such session.
std::expected<std::optional<Meeting>, SqlError> readMeeting(Connection& db, const std::string& sessionID) {
  auto end = endedAt(db, sessionID);
  if (!end) return std::unexpected(end.error());
  if (!*end) return std::optional<Meeting>();
  Meeting meeting;
  meeting.endedAt = **end;
  auto lines = db.prepare(kLinesSQL, sessionID);
  if (!lines) return std::unexpected(lines.error());
  auto decoded = lines->fetchAll(meetingLine);
  if (!decoded) return std::unexpected(decoded.error());
  meeting.lines = std::move(*decoded);
  auto version = db.prepare(kVersionSQL, std::string_view("metadata_enrichment"), sessionID);
  if (!version) return std::unexpected(version.error());
  auto latest = version->fetchOne([](const Statement& s) { return s.optionalInt64(0); });
  if (!latest) return std::unexpected(latest.error());
  meeting.version = latest->value_or(std::nullopt);
  auto company = mostNamed(db, sessionID, "company");
  if (!company) return std::unexpected(company.error());
  auto project = mostNamed(db, sessionID, "project");
  if (!project) return std::unexpected(project.error());
  meeting.company = std::move(*company);
  meeting.project = std::move(*project);
  return std::optional<Meeting>(std::move(meeting));
}

}  // namespace

BrainMeeting::BrainMeeting(std::shared_ptr<Store> store, Log log) : store_(std::move(store)), log_(brainLogOrDefault(std::move(log))) {}

std::optional<platform::Date> BrainMeeting::meetingEndedAt(const std::string& sessionID) const {
  auto end = store_->read([&](Connection& db) { return endedAt(db, sessionID); });
  return end ? *end : std::nullopt;
}

BrainMeetingReport BrainMeeting::run(const std::string& sessionID, platform::Date now, const BrainExtract& extract) {
  BrainMeetingReport report;
  // The steps run in a lambda called at once, so that an early return still reaches the summary
  // line after it.
  [&] {
    auto meeting = store_->read([&](Connection& db) { return readMeeting(db, sessionID); });
    if (!meeting || !*meeting) {
      report.failed = true;
      return;
    }
    if (!(*meeting)->version || (*meeting)->lines.empty()) return;
    const Meeting& m = **meeting;
    const std::string input = core::BrainExtraction::meetingInput(m.lines, m.company, m.project);
    if (platform::graphemeCountExceeds(input, maxInputCharacters)) {
      report.tooLong = true;
      return;
    }
    auto answer = extract(core::BrainExtraction::meetingPrompt(), input);
    if (!answer) {
      report.failed = true;
      return;
    }
    // Set as soon as an answer exists, so a later decoding or import failure reports both sent and
    // failed.
    report.sent = true;
    // Service and session id stay the same between runs while the version follows the latest
    // completed enrichment. The date is capped at now, so an end of 1500 with now at 1000 gives
    // 1000.
    const core::BrainOrigin origin{std::string(kMeetingService), sessionID, *m.version, std::min(now, m.endedAt), false};
    std::set<std::int64_t> allowed;
    for (const auto& line : m.lines) {
      if (line.isOwnVoice) allowed.insert(line.seq);
    }
    auto source = core::BrainExtraction::sources(*answer, origin, allowed, maxClaims, kMeetingSummary, now);
    if (!source) {
      report.failed = true;
      return;
    }
    // Held until the lambda returns, so it covers the import but neither the model call nor the
    // log line.
    std::lock_guard lock(store_->brainLock());
    auto imported = importBrainSource(*store_, *source, now);
    if (!imported) {
      report.failed = true;
      return;
    }
    report.claims = static_cast<std::int64_t>(imported->itemIDs.size());
  }();
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  log_("brain meetings: sent " + flag(report.sent) + " claims " + std::to_string(report.claims) + " too_long " +
       flag(report.tooLong) + " failed " + flag(report.failed));
  return report;
}

}  // namespace nuvaro::store
