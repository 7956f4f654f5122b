/*
 * Turns the segments that back a connection into lines to show, each with its neighbours for
 * context and its speaker resolved. The session's segments are read first and the wanted positions
 * picked from them; only if there are some are the speaker rows read, as two maps by speaker key,
 * merges and names. Each line's key then goes through the merge map before the name map, so a
 * merged speaker appears under the target's name.
 */
#include "store/graph/connection_lines.h"

#include <set>
#include <utility>

#include "store/reader/session_rows.h"

namespace nuvaro::store {

std::expected<SpeakerNameRows, platform::SqlError> speakerNameRows(platform::Connection& connection,
                                                                   std::string_view sessionID) {
  auto statement = connection.prepare("SELECT speaker_key, merged_into, " + speakerNameSQL("ss") +
                                          " AS name FROM session_speakers ss WHERE session_id = ?",
                                      sessionID);
  if (!statement) return std::unexpected(statement.error());
  SpeakerNameRows rows;
  while (true) {
    auto ready = statement->step();
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) break;
    auto key = statement->text("speaker_key");
    if (!key) return std::unexpected(key.error());
    auto merged = statement->optionalText("merged_into");
    if (!merged) return std::unexpected(merged.error());
    auto name = statement->optionalText("name");
    if (!name) return std::unexpected(name.error());
    // A key comes once per session; were it repeated, the first row counts.
    if (*merged) rows.merges.try_emplace(*key, std::move(**merged));
    // A null name leaves no entry, so the speaker's lines carry no name.
    if (*name) rows.names.try_emplace(*key, std::move(**name));
  }
  return rows;
}

// Lines come in the order of the session's segments, not of `segmentIDs`; repeated ids count once,
// and ids not found in the session are ignored.
std::expected<std::vector<ConnectionLine>, platform::SqlError> connectionLines(
    const StoreReader& reader, std::string_view sessionID, const std::vector<std::string>& segmentIDs) {
  auto segments = reader.allSegments(sessionID);
  if (!segments) return std::unexpected(segments.error());
  const std::set<std::string> evidence(segmentIDs.begin(), segmentIDs.end());
  // Ordered and without duplicates, so overlapping neighbourhoods join: evidence at positions 3
  // and 4 of 10 gives 2, 3, 4, 5.
  std::set<std::size_t> wanted;
  for (std::size_t position = 0; position < segments->size(); ++position) {
    if (!evidence.contains((*segments)[position].id)) continue;
    if (position > 0) wanted.insert(position - 1);
    wanted.insert(position);
    if (position + 1 < segments->size()) wanted.insert(position + 1);
  }
  std::vector<ConnectionLine> lines;
  if (wanted.empty()) return lines;

  auto speakers = reader.read([&](platform::Connection& connection) { return speakerNameRows(connection, sessionID); });
  if (!speakers) return std::unexpected(speakers.error());
  for (std::size_t position : wanted) {
    const core::Segment& segment = (*segments)[position];
    std::string key = segment.speakerID ? *segment.speakerID
                                        : (segment.speakerRole == core::SpeakerRole::user ? "self" : "remote");
    // One merge step only: the target's own merge is not followed.
    if (auto merged = speakers->merges.find(key); merged != speakers->merges.end()) key = merged->second;
    std::optional<std::string> name;
    if (auto found = speakers->names.find(key); found != speakers->names.end()) name = found->second;
    // Compared after the merge, so a speaker merged into "self" counts as self, and before `key`
    // is moved from below.
    const bool isSelf = key == "self";
    lines.push_back({segment.id, segment.startedAt, isSelf, std::move(name), std::move(key), segment.text,
                     evidence.contains(segment.id)});
  }
  return lines;
}

}  // namespace nuvaro::store
