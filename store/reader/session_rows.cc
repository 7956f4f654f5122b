/*
 * Builds the statement that gives one row per session and turns rows into sessions, segments and
 * action items. buildSessionRowSQL packs a session's speakers and topics into single columns;
 * sessionFromRow reads the row by position and hands the speakers to decodeSpeakers, which undoes
 * the packing. The SELECT list, SessionColumn and the field order in decodeSpeakers therefore have
 * to change together. Segments are read by column name, and action items by name or by leading
 * position through shared templates. sessionsByID runs the session statement for a set of ids, and
 * sessionsInOrder puts its result in a caller's order.
 */
#include "store/reader/session_rows.h"

#include <algorithm>
#include <vector>

#include "platform/time/date.h"
#include "store/reader/packed_fields.h"
#include "store/schema/json_string_array.h"

namespace nuvaro::store {
namespace {

using platform::SqlError;
using platform::Statement;

// Shown with automatic names: the Japanese honorific "さん".
constexpr std::string_view kHonorific = "\xE3\x81\x95\xE3\x82\x93";

// SQLite refuses statements with too many placeholders; long id sets are
// looked up in slices of this many ids.
constexpr std::size_t kIDsPerStatement = 500;

// The text stops after the joins, so a caller can add its own WHERE. It must also add GROUP BY
// s.id: without it the aggregates fold all sessions into one row. Speakers and topics come from
// subqueries rather than further joins, which would multiply the rows that COUNT sees.
std::string buildSessionRowSQL() {
  // Every stored text of the packed columns is escaped, so that a name
  // holding a separator character cannot split or drop its speaker's record.
  const std::string name = "COALESCE(" + packedFieldSQL(speakerNameSQL("ss")) + ", '')";
  // A name set by the user reports 'user' whatever auto_source holds, in step with speakerNameSQL,
  // which picks user_name in the same case.
  const std::string source =
      "CASE WHEN ss.is_user_set = 1 THEN 'user' ELSE COALESCE(" + packedFieldSQL("ss.auto_source") + ", '') END";
  // In SQL, joining NULL with || gives NULL, and GROUP_CONCAT skips NULLs, so one missing field
  // would lose the speaker's whole record. An empty text stands for NULL instead, and
  // decodeSpeakers reads it back as "not set".
  auto optionalField = [](std::string_view column) { return "COALESCE(" + packedFieldSQL(column) + ", '')"; };
  std::string sql;
  sql += "SELECT s.id, s.started_at, s.ended_at, s.primary_app_bundle_id, s.primary_app_name,\n";
  // COUNT(t.seq) passes over NULLs, so a session without segments counts 0, where COUNT(*) would
  // count its outer join row as 1.
  sql += "  COUNT(t.seq) AS segment_count, GROUP_CONCAT(DISTINCT t.speaker_role) AS roles,\n";
  // SQLite takes no separator argument together with DISTINCT, so roles and speaker keys are
  // joined by its default comma and split at ',' in sessionFromRow.
  sql += "  GROUP_CONCAT(DISTINCT " + speakerKeySQL("t") + ") AS speaker_keys,\n";
  // One record per speaker with seven fields: key, name, source, evidence segment, merge target,
  // remembered voice id and its state. U+001F stands between fields and U+001E between records.
  sql += "  (SELECT GROUP_CONCAT(" + packedFieldSQL("ss.speaker_key") + " || char(31) || " + name + "\n";
  sql += "      || char(31) || " + source + " || char(31) || " + optionalField("ss.auto_segment_id") +
         " || char(31) || " + optionalField("ss.merged_into") + "\n";
  sql += "      || char(31) || " + optionalField("ss.remembered_voice_id") + " || char(31) || " +
         optionalField("ss.remembered_voice_state") + ", char(30))\n";
  sql += "    FROM session_speakers ss WHERE ss.session_id = s.id) AS speaker_names,\n";
  // The title of the earliest segment, with `seq` deciding between equal starts. If that segment
  // has no title the column is NULL; later segments are not tried.
  sql += "  (SELECT window_title FROM transcript_segments WHERE session_id = s.id ORDER BY started_at, seq LIMIT 1) AS "
         "first_window,\n";
  sql += "  s.title, s.summary, s.counterpart, s.enrichment_failed,\n";
  // The inner SELECT hands the topics over in rowid order. A topic is a single field, so U+001F
  // alone separates them and no record separator is needed.
  sql += "  (SELECT GROUP_CONCAT(" + packedFieldSQL("topic") +
         ", char(31)) FROM (SELECT topic FROM session_topics WHERE session_id = s.id ORDER BY rowid)) AS topics\n";
  sql += "FROM sessions s LEFT JOIN transcript_segments t ON t.session_id = s.id";
  return sql;
}

// Column positions of the session row statement.
enum SessionColumn {
  // Counted from 0 in the order of the SELECT list in buildSessionRowSQL. A column added there
  // needs its name at the same place here, or every later read takes its neighbour's value.
  kID,
  kStartedAt,
  kEndedAt,
  kBundleID,
  kAppName,
  kSegmentCount,
  kRoles,
  kSpeakerKeys,
  kSpeakerNames,
  kFirstWindow,
  kTitle,
  kSummary,
  kCounterpart,
  kEnrichmentFailed,
  kTopics,
};

// Dropping empty pieces makes an empty text give no pieces, where splitPacked gives one. The views
// point into `text`, so callers keep the string in a named variable while they loop.
std::vector<std::string_view> nonEmptyPieces(std::string_view text, char separator) {
  auto pieces = splitPacked(text, separator);
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
  return pieces;
}

// Splits by record, then by field, and unescapes last. Unescaping earlier would bring back a
// separator held in a name and cut the name there. A name "A", U+001E, "B" travels as "A", U+001B,
// "1", "B" and comes out whole.
void decodeSpeakers(std::string_view packed, core::Session& session) {
  for (std::string_view record : nonEmptyPieces(packed, kRecordSeparator)) {
    auto fields = splitPacked(record, kFieldSeparator);
    // A record of another length cannot be matched to its fields, so it is skipped and the other
    // speakers are still read.
    if (fields.size() != 7) continue;
    std::string key = unpackedField(fields[0]);
    std::string name = unpackedField(fields[1]);
    std::string sourceText = unpackedField(fields[2]);
    std::string evidence = unpackedField(fields[3]);
    std::string mergedInto = unpackedField(fields[4]);
    std::string voiceID = unpackedField(fields[5]);
    std::string state = unpackedField(fields[6]);

    auto source = core::speakerNameSourceFromRawValue(sourceText);
    // An empty name or an unknown source leaves out only the shown name; the merge target and
    // voice mark below are still read.
    if (!name.empty() && source) {
      core::SpeakerNameShown shown;
      // An automatic "Tanaka" is shown as "Tanakaさん", while a name set by the user stays exactly
      // as stored.
      shown.name = *source == core::SpeakerNameShown::Source::user ? name : name + std::string(kHonorific);
      shown.source = *source;
      if (!evidence.empty()) shown.evidenceSegmentID = evidence;
      session.speakerNames.insert_or_assign(key, std::move(shown));
    }
    if (!mergedInto.empty()) session.mergedSpeakerKeys.insert_or_assign(key, mergedInto);
    // The source 'voice' alone is enough for a mark, even without id or state. Once the user has
    // set the name the source reads 'user', so the mark then depends on the id or the state.
    if (!voiceID.empty() || !state.empty() || sourceText == "voice") {
      core::RememberedVoiceMark mark;
      if (!voiceID.empty()) mark.voiceID = voiceID;
      mark.state = core::rememberedVoiceStateFromRawValue(state);
      session.rememberedVoices.insert_or_assign(key, std::move(mark));
    }
  }
}

// Where an action item's columns are in a row: by name, or by index.
template <class Column>
struct ItemColumns {
  // Both users of this struct fill it by position, so reordering these members would silently swap
  // columns.
  Column id, text, status, segmentIDs, owner, ownerSpeakerKey, dueText, dueAt;
};

constexpr ItemColumns<std::string_view> kItemColumnNames{"id",    "text",              "status",   "segment_ids",
                                                         "owner", "owner_speaker_key", "due_text", "due_at"};

// Assigns a text column to `into`, reusing its room.
template <class Column>
std::expected<void, SqlError> assignText(const Statement& row, Column column, std::string& into) {
  auto text = row.textView(column);
  if (!text) return std::unexpected(text.error());
  into.assign(*text);
  return {};
}

// Reads into `item` the columns every action item read takes: id, text,
// status, and segment_ids when `withSegments`.
template <class Column>
std::expected<void, SqlError> readItemBasics(const Statement& row, const ItemColumns<Column>& columns,
                                             bool withSegments, core::ActionItem& item) {
  if (auto id = assignText(row, columns.id, item.id); !id) return id;
  if (auto text = assignText(row, columns.text, item.text); !text) return text;
  auto status = row.textView(columns.status);
  if (!status) return std::unexpected(status.error());
  // An unknown status reads as open, so the item stays in the result instead of failing the read.
  item.status = core::actionStatusFromRawValue(*status).value_or(core::ActionStatus::open);
  // Without segments the column is not touched, so the statement need not select it, and
  // `item.segmentIDs` keeps what it held before.
  if (withSegments) {
    auto segmentIDs = row.textView(columns.segmentIDs);
    if (!segmentIDs) return std::unexpected(segmentIDs.error());
    item.segmentIDs = decodeJSONStringArray(*segmentIDs);
  }
  return {};
}

// `item` may still hold an earlier row, so the optional fields are reset when their column is
// NULL. Otherwise an item without a due time would show the previous item's.
template <class Column>
std::expected<void, SqlError> readItem(const Statement& row, const ItemColumns<Column>& columns, bool withSegments,
                                       core::ActionItem& item) {
  if (auto basics = readItemBasics(row, columns, withSegments, item); !basics) return basics;
  auto owner = row.textView(columns.owner);
  if (!owner) return std::unexpected(owner.error());
  // Every text other than "them" counts as me.
  item.owner = *owner == "them" ? core::ActionOwner::them : core::ActionOwner::me;
  auto ownerKey = row.optionalTextView(columns.ownerSpeakerKey);
  if (!ownerKey) return std::unexpected(ownerKey.error());
  if (*ownerKey) {
    item.ownerSpeakerKey.emplace(**ownerKey);
  } else {
    item.ownerSpeakerKey.reset();
  }
  if (auto dueText = assignText(row, columns.dueText, item.dueText); !dueText) return dueText;
  auto dueAt = row.optionalInt64(columns.dueAt);
  if (!dueAt) return std::unexpected(dueAt.error());
  item.dueAt.reset();
  if (*dueAt) item.dueAt = platform::dateFromMillisecondsSince1970(**dueAt);
  return {};
}

template <class Column>
std::expected<core::ActionItem, SqlError> actionItem(const Statement& row, const ItemColumns<Column>& columns,
                                                     bool withSegments) {
  // A default-built expected holds an empty item, not an error, so the fields are read straight
  // into the object that is returned.
  std::expected<core::ActionItem, SqlError> item;
  if (auto read = readItem(row, columns, withSegments, *item); !read) return std::unexpected(read.error());
  return item;
}

}  // namespace

const std::string& sessionRowSQL() {
  // Built on the first call and kept until the program ends, so callers may hold the reference;
  // initialising a local static is thread-safe.
  static const std::string sql = buildSessionRowSQL();
  return sql;
}

// The speaker id when there is one, else a key from the role: 'self' for the role 'self', and
// 'remote' for any other role or NULL. The alias is pasted into the SQL as it stands, so it must
// be an identifier from code, never input.
std::string speakerKeySQL(std::string_view alias) {
  const std::string a(alias);
  return "COALESCE(" + a + ".speaker_id, CASE " + a + ".speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)";
}

// When the user has set the name there is no fallback to auto_name: a NULL user_name gives NULL,
// which is packed as an empty text and shows no name.
std::string speakerNameSQL(std::string_view alias) {
  const std::string a(alias);
  return "CASE WHEN " + a + ".is_user_set = 1 THEN " + a + ".user_name ELSE " + a + ".auto_name END";
}

// Expects a row of sessionRowSQL, as the columns are read by position. A NULL in an optional
// column leaves its field unset or empty, while a column that cannot be read fails the whole
// session.
std::expected<core::Session, SqlError> sessionFromRow(const Statement& row) {
  core::Session session;
  auto id = row.text(kID);
  if (!id) return std::unexpected(id.error());
  session.id = std::move(*id);
  auto startedAt = row.int64(kStartedAt);
  if (!startedAt) return std::unexpected(startedAt.error());
  session.startedAt = platform::dateFromMillisecondsSince1970(*startedAt);
  auto endedAt = row.optionalInt64(kEndedAt);
  if (!endedAt) return std::unexpected(endedAt.error());
  // A session without a stored end gets its start as its end, so its length is zero.
  session.endedAt = *endedAt ? platform::dateFromMillisecondsSince1970(**endedAt) : session.startedAt;

  auto bundleID = row.optionalText(kBundleID);
  if (!bundleID) return std::unexpected(bundleID.error());
  auto appName = row.optionalText(kAppName);
  if (!appName) return std::unexpected(appName.error());
  // The app is set only when both its bundle id and its name are stored.
  if (*bundleID && *appName) session.primaryApp = core::AppIdentity{std::move(**bundleID), std::move(**appName)};

  auto segmentCount = row.int64(kSegmentCount);
  if (!segmentCount) return std::unexpected(segmentCount.error());
  session.segmentCount = *segmentCount;

  auto roles = row.optionalText(kRoles);
  if (!roles) return std::unexpected(roles.error());
  // The pieces in the loop are views into this string, so it has to outlive the loop.
  const std::string roleList = roles->value_or("");
  for (std::string_view piece : nonEmptyPieces(roleList, ',')) {
    // A role this code does not know is skipped, and the session keeps the others.
    if (auto role = core::speakerRoleFromRawValue(piece)) session.speakerRoles.insert(*role);
  }
  auto keys = row.optionalText(kSpeakerKeys);
  if (!keys) return std::unexpected(keys.error());
  // The outer join gives a session without segments one row of NULLs, whose
  // speaker-key expression still reads 'remote'; such a session has no keys.
  const std::string keyList = session.segmentCount > 0 ? keys->value_or("") : "";
  for (std::string_view piece : nonEmptyPieces(keyList, ',')) session.speakerKeys.emplace(piece);

  auto speakers = row.optionalText(kSpeakerNames);
  if (!speakers) return std::unexpected(speakers.error());
  // NULL here means the session has no speaker rows, as GROUP_CONCAT over no rows gives NULL.
  if (*speakers) decodeSpeakers(**speakers, session);

  auto firstWindow = row.optionalText(kFirstWindow);
  if (!firstWindow) return std::unexpected(firstWindow.error());
  session.firstWindowTitle = std::move(*firstWindow);
  auto title = row.optionalText(kTitle);
  if (!title) return std::unexpected(title.error());
  session.title = std::move(*title);
  auto summary = row.optionalText(kSummary);
  if (!summary) return std::unexpected(summary.error());
  session.summary = std::move(*summary);
  auto counterpart = row.optionalText(kCounterpart);
  if (!counterpart) return std::unexpected(counterpart.error());
  session.counterpart = std::move(*counterpart);
  auto failed = row.boolean(kEnrichmentFailed);
  if (!failed) return std::unexpected(failed.error());
  session.hasEnrichmentFailed = *failed;

  auto topics = row.optionalText(kTopics);
  if (!topics) return std::unexpected(topics.error());
  const std::string topicList = topics->value_or("");
  // Split first, unescape after, as in decodeSpeakers. Topics keep the order of the column.
  for (std::string_view piece : nonEmptyPieces(topicList, kFieldSeparator)) {
    session.topics.push_back(unpackedField(piece));
  }
  return session;
}

// Columns are found by name, so a "SELECT t.*" works in any column order. An unknown source or
// role gives no segment instead of an error, so one such row does not fail a whole list; both are
// tested before anything else is read.
std::expected<std::optional<core::Segment>, SqlError> segmentFromRow(const Statement& row) {
  auto sourceText = row.text("source");
  if (!sourceText) return std::unexpected(sourceText.error());
  auto source = core::audioSourceFromRawValue(*sourceText);
  if (!source) return std::optional<core::Segment>();
  auto roleText = row.optionalText("speaker_role");
  if (!roleText) return std::unexpected(roleText.error());
  // A NULL role takes the same test as an empty text.
  auto role = core::speakerRoleFromRawValue(roleText->value_or(""));
  if (!role) return std::optional<core::Segment>();

  core::Segment segment;
  segment.source = *source;
  segment.speakerRole = *role;
  auto id = row.text("id");
  if (!id) return std::unexpected(id.error());
  segment.id = std::move(*id);
  auto startedAt = row.int64("started_at");
  if (!startedAt) return std::unexpected(startedAt.error());
  segment.startedAt = platform::dateFromMillisecondsSince1970(*startedAt);
  // Unlike a session's end, a segment's end is read as a required column with no fallback.
  auto endedAt = row.int64("ended_at");
  if (!endedAt) return std::unexpected(endedAt.error());
  segment.endedAt = platform::dateFromMillisecondsSince1970(*endedAt);
  auto text = row.text("text");
  if (!text) return std::unexpected(text.error());
  segment.text = std::move(*text);
  auto bundleID = row.optionalText("app_bundle_id");
  if (!bundleID) return std::unexpected(bundleID.error());
  auto appName = row.optionalText("app_name");
  if (!appName) return std::unexpected(appName.error());
  if (*bundleID && *appName) segment.app = core::AppIdentity{std::move(**bundleID), std::move(**appName)};
  auto windowTitle = row.optionalText("window_title");
  if (!windowTitle) return std::unexpected(windowTitle.error());
  segment.windowTitle = std::move(*windowTitle);
  auto speakerID = row.optionalText("speaker_id");
  if (!speakerID) return std::unexpected(speakerID.error());
  segment.speakerID = std::move(*speakerID);
  auto confidence = row.optionalReal("speaker_confidence");
  if (!confidence) return std::unexpected(confidence.error());
  segment.speakerConfidence = *confidence;
  return std::optional<core::Segment>(std::move(segment));
}

std::expected<core::ActionItem, SqlError> actionItemFromRow(const Statement& row, bool withSegments) {
  return actionItem(row, kItemColumnNames, withSegments);
}

// The statement must begin with id, text, status, segment_ids, owner, owner_speaker_key, due_text
// and due_at, in this order; further columns may follow. The same `item` can be passed for row
// after row to reuse its strings. After an error it may hold a mix of two rows.
std::expected<void, SqlError> readActionItemFromLeadingColumns(const Statement& row, core::ActionItem& item) {
  return readItem(row, ItemColumns<int>{0, 1, 2, 3, 4, 5, 6, 7}, true, item);
}

// Owner and due fields keep their defaults, so the statement may leave those columns out, but it
// must select segment_ids.
std::expected<core::ActionItem, SqlError> actionItemSummaryFromRow(const Statement& row) {
  std::expected<core::ActionItem, SqlError> item;
  if (auto read = readItemBasics(row, kItemColumnNames, true, *item); !read) return std::unexpected(read.error());
  return item;
}

// Ids without a session are absent from the map, and an empty set runs no statement. Each slice is
// its own statement, so the slices see one state of the store only if the caller holds a
// transaction.
std::expected<std::map<std::string, core::Session>, SqlError> sessionsByID(platform::Connection& connection,
                                                                           const std::set<std::string>& ids) {
  std::map<std::string, core::Session> sessions;
  auto next = ids.begin();
  while (next != ids.end()) {
    // Pointers into `ids` avoid copying the texts; they stay valid because the set is not changed
    // here.
    std::vector<const std::string*> slice;
    // `next` carries on across slices: 1200 ids give 500, 500 and 200.
    for (; next != ids.end() && slice.size() < kIDsPerStatement; ++next) slice.push_back(&*next);
    std::string sql = sessionRowSQL() + " WHERE s.id IN (";
    for (std::size_t i = 0; i < slice.size(); ++i) sql += i == 0 ? "?" : ",?";
    // The grouping also matters when no id matches: a bare aggregate would still return one row,
    // with a NULL id, where a grouped one returns none.
    sql += ") GROUP BY s.id";
    auto statement = connection.prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    for (std::size_t i = 0; i < slice.size(); ++i) {
      if (auto bound = statement->bind(static_cast<int>(i + 1), *slice[i]); !bound) {
        return std::unexpected(bound.error());
      }
    }
    auto rows = statement->fetchAll(sessionFromRow);
    if (!rows) return std::unexpected(rows.error());
    for (auto& session : *rows) {
      // The id is copied out first, because the session that holds it is moved away in the same
      // call.
      std::string id = session.id;
      sessions.insert_or_assign(std::move(id), std::move(session));
    }
  }
  return sessions;
}

// Follows `ids` one by one, so unknown ids shorten the result and a repeated id gives its session
// again. For "b", "a", "b" with no session "a", the result is b, b.
std::expected<std::vector<core::Session>, SqlError> sessionsInOrder(platform::Connection& connection,
                                                                   const std::vector<std::string>& ids) {
  auto found = sessionsByID(connection, std::set<std::string>(ids.begin(), ids.end()));
  if (!found) return std::unexpected(found.error());
  std::vector<core::Session> sessions;
  sessions.reserve(ids.size());
  for (const auto& id : ids) {
    // Copied, not moved, since a repeated id needs the same map entry again.
    if (auto session = found->find(id); session != found->end()) sessions.push_back(session->second);
  }
  return sessions;
}

}  // namespace nuvaro::store
