/*
 * Pairs requests to the search, session, note, memory, graph and workflow tools with SQL text that
 * reads the same kind of data directly, so the two can be set side by side on one generated
 * database. dataHome puts that database in place, sqliteProgram finds sqlite3, and toolCall wraps
 * a tool name and its JSON arguments in one request line. conversationCases and otherToolCases
 * hold the pairs as functions that run only when a case is used. Builders that take a Shell query
 * it at once for the ids a page would show, then splice those ids into the text they return. The
 * data must therefore stay the same between making the arguments and building the statements.
 */
#include "bench/tool_cases.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "bench/generator/store_cache.h"
#include "core/automation/automation_trigger.h"
#include "platform/crypto/base64.h"
#include "store/writer/store.h"

namespace nuvaro::bench {

// An environment value overrides the compiled-in folder; an empty value counts as unset, otherwise
// the cache would land in paths relative to the working directory. dataHome asks twice, for the
// cached data and for the home beside it, so the variable has to keep its value in between.
std::filesystem::path cacheFolder() {
  if (const char* chosen = std::getenv("NUVARO_BENCH_STORES"); chosen != nullptr && *chosen != '\0') return chosen;
  return NUVARO_BENCH_STORE_CACHE;
}

// The database is linked (copied only across file systems) into a folder of
// its own, beside which the runs' access log is written; a real folder, since
// a database path through a symbolic link is refused.
std::optional<std::filesystem::path> dataHome(std::int64_t segments, std::string& error, std::int64_t memoryItems) {
  // Both sizes come from the caller, while external tool access is switched on for every data set
  // requested here.
  GeneratorOptions options;
  options.segmentCount = segments;
  options.memoryItemCount = memoryItems;
  options.externalToolAccess = true;
  auto folder = cachedDataFolder(cacheFolder(), options);
  // A failure is reported through `error` together with an empty result; on success `error` is
  // left as it was, so callers decide by the returned optional and not by the text.
  if (!folder) {
    error = "generation failed: " + folder.error().detail;
    return std::nullopt;
  }
  // The home takes the last part of the cached folder's path into its name: a cached folder ending
  // in "abc" gives "mcp-home-abc". Data kept under different folder names therefore never shares a
  // home.
  const std::filesystem::path home = cacheFolder() / ("mcp-home-" + folder->filename().string());
  const std::filesystem::path database = home / "Nuvaro" / store::kDatabaseFileName;
  std::error_code failed;
  // A database already in place is used as it stands, without comparing it to the cached one;
  // deleting the home is what makes the next call place it again.
  if (!std::filesystem::exists(database)) {
    // The three calls share one error code, and each sets or clears it. A folder that could not be
    // made is not checked here, because the link and the copy into it then fail too and the last
    // of them reports the problem.
    std::filesystem::create_directories(database.parent_path(), failed);
    // A hard link takes no extra space, but both names then stand for the same file: whatever is
    // written through the home's database is also seen in the cached one. Only the copy below is a
    // separate file.
    std::filesystem::create_hard_link(*folder / store::kDatabaseFileName, database, failed);
    // The copy runs only after a failed link, and its success clears the code, so the check that
    // follows sees the outcome of the last attempt and not the link's failure.
    if (failed) std::filesystem::copy_file(*folder / store::kDatabaseFileName, database, failed);
    if (failed) {
      error = "cannot place the database in " + database.parent_path().string() + ": " + failed.message();
      return std::nullopt;
    }
  }
  return home;
}

// Walks the folders of PATH in order and returns the first sqlite3 that this process may execute,
// as a shell would choose it. Without a PATH only /usr/bin is tried, and an empty result means
// none was found.
std::optional<std::string> sqliteProgram() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin");
  // An empty entry, as between the colons of "/bin::/usr/bin", gives the bare relative name
  // "sqlite3" and so looks in the working directory, which is also how a shell reads such an
  // entry.
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / "sqlite3";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

// `arguments` is spliced in as raw JSON and has to be a complete value, "{}" at the least; `tool`
// goes in unescaped. The newline ends the message, so the arguments must not contain one. Calling
// it with 3, "nuvaro_count" and "{}" gives one line with "id":3 and "arguments":{}.
std::string toolCall(int id, std::string_view tool, std::string_view arguments) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"tools/call\",\"params\":{\"name\":\"" +
         std::string(tool) + "\",\"arguments\":" + std::string(arguments) + "}}\n";
}

// The statements nuvaro_list_notes runs: every note with its attachment
// count, the linked and the open suggested sessions of every note, and the
// folders.
std::string noteListStatements() {
  // These reads have no LIMIT and no gate in front; noteListPageStatements is the form for one
  // page. The row id settles the order of notes updated at the same moment, and a suggested
  // session that is already linked to the note is left out so it does not show up in both lists.
  return "SELECT n.*, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) AS attachment_count "
         "FROM notes n WHERE 1 ORDER BY n.updated_at DESC, n.rowid DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM note_links x "
         "JOIN sessions s ON s.id = x.session_id WHERE 1 ORDER BY s.started_at DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM link_suggestions x "
         "JOIN sessions s ON s.id = x.session_id WHERE x.state = 'open' AND x.near_at IS NOT NULL "
         "AND NOT EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = x.note_id AND l.session_id = x.session_id) "
         "ORDER BY s.started_at DESC;\n"
         "SELECT f.id, f.name, f.created_by, (SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) AS note_count "
         "FROM folders f ORDER BY f.name COLLATE NOCASE, f.created_at;\n";
}

// ---- The conversation tools against their own statements ----

// The columns of the session rows every conversation tool reads for the
// sessions it shows, up to the filter.
const std::string kSessionColumns =
    R"sql(SELECT s.id, s.started_at, s.ended_at, s.primary_app_bundle_id, s.primary_app_name, COUNT(t.seq) AS )sql"
    R"sql(segment_count, GROUP_CONCAT(DISTINCT t.speaker_role) AS roles, GROUP_CONCAT(DISTINCT )sql"
    R"sql(COALESCE(t.speaker_id, CASE t.speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)) AS )sql"
    R"sql(speaker_keys, (SELECT GROUP_CONCAT(replace(replace(replace(ss.speaker_key, char(27), char(27) || )sql"
    R"sql('0'), char(30), char(27) || '1'), char(31), char(27) || '2') || char(31) || )sql"
    R"sql(COALESCE(replace(replace(replace(CASE WHEN ss.is_user_set = 1 THEN ss.user_name ELSE ss.auto_name )sql"
    R"sql(END, char(27), char(27) || '0'), char(30), char(27) || '1'), char(31), char(27) || '2'), '') || )sql"
    R"sql(char(31) || CASE WHEN ss.is_user_set = 1 THEN 'user' ELSE )sql"
    R"sql(COALESCE(replace(replace(replace(ss.auto_source, char(27), char(27) || '0'), char(30), char(27) || )sql"
    R"sql('1'), char(31), char(27) || '2'), '') END || char(31) || )sql"
    R"sql(COALESCE(replace(replace(replace(ss.auto_segment_id, char(27), char(27) || '0'), char(30), char(27) )sql"
    R"sql(|| '1'), char(31), char(27) || '2'), '') || char(31) || )sql"
    R"sql(COALESCE(replace(replace(replace(ss.merged_into, char(27), char(27) || '0'), char(30), char(27) || )sql"
    R"sql('1'), char(31), char(27) || '2'), '') || char(31) || )sql"
    R"sql(COALESCE(replace(replace(replace(ss.remembered_voice_id, char(27), char(27) || '0'), char(30), )sql"
    R"sql(char(27) || '1'), char(31), char(27) || '2'), '') || char(31) || )sql"
    R"sql(COALESCE(replace(replace(replace(ss.remembered_voice_state, char(27), char(27) || '0'), char(30), )sql"
    R"sql(char(27) || '1'), char(31), char(27) || '2'), ''), char(30)) FROM session_speakers ss WHERE )sql"
    R"sql(ss.session_id = s.id) AS speaker_names, (SELECT window_title FROM transcript_segments WHERE )sql"
    R"sql(session_id = s.id ORDER BY started_at, seq LIMIT 1) AS first_window, s.title, s.summary, )sql"
    R"sql(s.counterpart, s.enrichment_failed, (SELECT GROUP_CONCAT(replace(replace(replace(topic, char(27), )sql"
    R"sql(char(27) || '0'), char(30), char(27) || '1'), char(31), char(27) || '2'), char(31)) FROM (SELECT )sql"
    R"sql(topic FROM session_topics WHERE session_id = s.id ORDER BY rowid)) AS topics FROM sessions s LEFT )sql"
    R"sql(JOIN transcript_segments t ON t.session_id = s.id )sql";

// Reads the applied migrations and the setting for external access, placed in front of a tool's
// own statements. Two of the shared builders, eventStatements and sessionLookUpStatements, leave
// it out, so their callers add it. It must stay defined above kKeptGraphStatements, which is built
// from it at start-up: globals of one source file are initialised in the order they are written.
const std::string kGate =
    "SELECT identifier FROM schema_migrations;\n"
    "SELECT value FROM settings WHERE key = 'external_tool_access_enabled';\n";

// Joins values into the inside of an SQL list: a and b with separator "," give 'a','b'. Values are
// not escaped, so they must hold no single quote. Once one value is in, the list is non-empty even
// if that value was empty, which keeps the separators right. No values give an empty string.
std::string quotedList(const std::vector<std::string>& values, const char* separator) {
  std::string list;
  for (const auto& value : values) list += (list.empty() ? "'" : std::string(separator) + "'") + value + "'";
  return list;
}

// The session rows of the distinct sessions of the segment rows `hits`
// selects (a statement over transcript_segments t), as the tool reads them.
std::string sessionRowsOfHits(Shell& shell, const std::string& hits) {
  // Runs `hits` right away to learn its sessions. Since it is wrapped as a subquery, it must have
  // no closing semicolon and must yield a session_id column. Its own LIMIT applies first, so only
  // sessions of the page's segments are named, and several hits in one session name it once.
  auto ids = shell.lines("SELECT DISTINCT session_id FROM (" + hits + ") ORDER BY session_id");
  // Without hits there are no session rows to read, so the search consists of the gate and the
  // segment query alone.
  if (ids.empty()) return "";
  // kSessionColumns stops after its joins, so each user adds WHERE and GROUP BY s.id; without the
  // grouping, its aggregates would fold the sessions into one row. Inside it, char(30) separates
  // speakers and char(31) their fields, so these characters and the escape char(27) are rewritten
  // within values as char(27) followed by 1, 2 or 0. The escape character is replaced first, as
  // otherwise the escapes added for the other two would be rewritten again.
  return kSessionColumns + "WHERE s.id IN (" + quotedList(ids, ",") + ") GROUP BY s.id;\n";
}

// A search's statements: its segment rows, then the session rows of the hits.
std::string searchStatements(Shell& shell, const std::string& hits) {
  // The segment query runs once now, inside sessionRowsOfHits, and once more when the returned
  // text is executed. Only the second run belongs to the statements of the case.
  return kGate + hits + ";\n" + sessionRowsOfHits(shell, hits);
}

// An event page's statements: the events, their entities, and for each
// event what supersedes it and its segments.
std::string eventStatements(Shell& shell, const std::string& events) {
  // As with a search's hits, the page query is run now for its ids and must come without a
  // semicolon. The result holds no gate; the callers put it in front.
  auto ids = shell.lines("SELECT id FROM (" + events + ")");
  std::string statements = events + ";\n";
  if (ids.empty()) return statements;
  // One statement fetches the entities of the whole page, whereas the two reads further down are
  // repeated for each event. A page of 50 events thus makes 1 + 1 + 2 * 50 = 102 statements.
  statements += "SELECT event_id, kind, name FROM event_entities WHERE event_id IN (" + quotedList(ids, ", ") +
                ") ORDER BY kind, name;\n";
  for (const auto& id : ids) {
    // `supersedes` points from the newer event to the one it replaces, so matching it against this
    // id finds the successor. The second read gives the segments the event rests on.
    statements += "SELECT e.id, s.started_at FROM events e JOIN sessions s ON s.id = e.session_id WHERE e.supersedes = '" +
                  id + "' AND 1;\nSELECT segment_id FROM event_segments WHERE event_id = '" + id +
                  "' ORDER BY segment_id;\n";
  }
  return statements;
}

// Describes the segment with the highest seq and the session it belongs to, the fixed point from
// which the context and session cases are built. Every value stays text, since it is only spliced
// into JSON or SQL.
Newest newest(Shell& shell) {
  Newest found;
  // The order of the selected columns has to match the order of the reads below, which split the
  // row at each bar. The third column is the start of the segment and the fifth the start of its
  // session; swapping them would still run but would move the neighbour queries.
  std::istringstream row(shell.value(
      "SELECT t.id, t.seq, t.started_at, s.id, s.started_at FROM transcript_segments t JOIN sessions s ON s.id = "
      "t.session_id ORDER BY t.seq DESC LIMIT 1"));
  std::getline(row, found.segment, '|');
  std::getline(row, found.seq, '|');
  std::getline(row, found.segmentStart, '|');
  std::getline(row, found.session, '|');
  std::getline(row, found.sessionStart, '|');
  return found;
}

// Breaks off right after MATCH, so the user adds the search phrase, further conditions, order and
// limit. A full-text row has the seq of its segment as row id, and sorting by that row id
// descending therefore gives the newest segments first.
const std::string kFullText = "SELECT t.* FROM transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid JOIN sessions s "
                              "ON s.id = t.session_id WHERE 1 AND f.transcript_fts MATCH ";

// Builds the reads of one session in this order: its existence, its row, summary sentences, action
// items, events, the segments if asked for, and last the sessions before and after it. `at` must
// come from a store with a segment, because the session's start is spliced in as a bare number and
// an empty one would leave SQL that does not parse.
std::string getSessionStatements(Shell& shell, const Newest& at, bool withSegments) {
  const std::string session = "'" + at.session + "'";
  // Literals stand where a call could have a condition of its own: AND 1 keeps every row, and (0
  // OR a.owner = 'me') leaves only the items owned by 'me'. Events are limited to 50 here, while
  // the event list cases read 51.
  std::string statements = kGate + "SELECT s.started_at FROM sessions s WHERE s.id = " + session + " AND 1;\n" +
                           kSessionColumns + "WHERE s.id IN (" + session + ") GROUP BY s.id;\n" +
                           "SELECT m.text, m.segment_ids FROM summary_sentences m JOIN sessions s ON s.id = m.session_id "
                           "WHERE m.session_id = " + session + " ORDER BY m.rowid;\n" +
                           "SELECT a.id, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, "
                           "a.due_at FROM action_items a JOIN sessions s ON s.id = a.session_id WHERE a.session_id = " +
                           session + " AND a.status <> 'dismissed' AND (0 OR a.owner = 'me') ORDER BY a.rowid;\n" +
                           eventStatements(shell, "SELECT e.* FROM events e JOIN sessions s ON s.id = e.session_id WHERE "
                                                  "1 AND e.session_id = " + session + " ORDER BY e.said_at, e.id LIMIT 50");
  // NULL IS NULL is true, so the whole position condition holds for each row and the read starts
  // at the beginning of the session, returning its first 51 segments in time order.
  if (withSegments) {
    statements += "SELECT * FROM transcript_segments t WHERE session_id = " + session +
                  " AND (NULL IS NULL OR started_at > NULL OR (started_at = NULL AND seq > NULL)) ORDER BY started_at, "
                  "seq LIMIT 51;\n";
  }
  const std::string start = at.sessionStart;
  // Neighbours are found in the order of start and then id, so sessions with equal starts are
  // neither skipped nor repeated. With a and b starting at 100 and c at 200, the session before b
  // is a and the one after it is c. The extra bound on started_at, at the end of each condition,
  // removes no further row; it states a plain range that an index on the start can serve.
  statements += "SELECT s.id, s.started_at FROM sessions s WHERE 1 AND (s.started_at < " + start +
                " OR (s.started_at = " + start + " AND s.id < " + session + ")) AND s.started_at <= " + start +
                " ORDER BY s.started_at DESC, s.id DESC LIMIT 1;\n"
                "SELECT s.id FROM sessions s WHERE 1 AND (s.started_at > " + start + " OR (s.started_at = " + start +
                " AND s.id > " + session + ")) AND s.started_at >= " + start +
                " ORDER BY s.started_at, s.id LIMIT 1;\n";
  return statements;
}

std::string listSessionStatements(const std::string& filter) {
  // `filter` follows WHERE 1 directly, so it is either empty or starts with " AND ". The inner
  // query settles the 51 sessions before the costly columns are worked out, so segments are
  // aggregated for those sessions alone. The order is repeated outside because membership in an IN
  // list does not carry one over.
  return kGate + kSessionColumns + "WHERE s.id IN (SELECT s.id FROM sessions s WHERE 1" + filter +
         " ORDER BY s.started_at, s.id LIMIT 51) GROUP BY s.id ORDER BY s.started_at, s.id;\n";
}

// Each entry has a label, a tool name, a function for the arguments and one for the matching
// statements. The two functions of an entry must use the same terms, period and counterpart, or
// the two sides would read different rows. The table is built at the first call and lives until
// the program ends, so references to it stay valid.
const std::vector<ConversationCase>& conversationCases() {
  static const std::vector<ConversationCase> cases{
      {"search_common", "nuvaro_search", [](const Newest&) { return std::string(R"({"terms":["スケジュール"]})"); },
       [](Shell& shell, const Newest&) {
         // The single quotes delimit the SQL string and the double quotes inside it make the word
         // one full-text phrase. The same nesting is used wherever a phrase follows MATCH.
         return searchStatements(shell, kFullText + "'\"スケジュール\"' AND 1 ORDER BY f.rowid DESC LIMIT 51");
       }},
      {"search_english", "nuvaro_search", [](const Newest&) { return std::string(R"({"terms":["timeline"]})"); },
       [](Shell& shell, const Newest&) {
         return searchStatements(shell, kFullText + "'\"timeline\"' AND 1 ORDER BY f.rowid DESC LIMIT 51");
       }},
      {"search_two_characters", "nuvaro_search",
       [](const Newest&) { return std::string(R"({"terms":["予算"],"period":")") + kMonth + "\"}"; },
       [](Shell& shell, const Newest&) {
         // The two-character term is matched with LIKE on the segment text and not through
         // transcript_fts, so the month is what narrows the rows to be tested. kMonthStart is
         // included and kMonthBounds is the excluded upper end; both must describe the month that
         // kMonth names in the arguments. SQL sees a single backslash after ESCAPE.
         return searchStatements(shell, std::string("SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = "
                                                    "t.session_id WHERE 1 AND 1 AND t.started_at < ") +
                                            kMonthBounds + " AND t.started_at >= " + kMonthStart +
                                            " AND t.text LIKE '%予算%' ESCAPE '\\' ORDER BY t.seq DESC LIMIT 51");
       }},
      // The same over the whole store: its page lies in the newest segments.
      {"search_two_characters_whole_store", "nuvaro_search",
       [](const Newest&) { return std::string(R"({"terms":["見積"]})"); },
       [](Shell& shell, const Newest&) {
         // With no period to narrow the rows, the LIMIT is what can end the read early: going down
         // from the highest seq, it may stop once 51 segments match. A rare term would make it go
         // through far more of the store.
         return searchStatements(shell, "SELECT t.* FROM transcript_segments t JOIN sessions s ON s.id = t.session_id "
                                        "WHERE 1 AND t.text LIKE '%見積%' ESCAPE '\\' ORDER BY t.seq DESC LIMIT 51");
       }},
      {"search_two_terms", "nuvaro_search", [](const Newest&) { return std::string(R"({"terms":["スケジュール","予算"]})"); },
       [](Shell& shell, const Newest&) {
         // Only the first term goes through the full-text table; the two-character one is then
         // checked with LIKE on the segments the index found.
         return searchStatements(shell, kFullText + "'\"スケジュール\"' AND 1 AND t.text LIKE '%予算%' ESCAPE '\\' ORDER BY "
                                                    "f.rowid DESC LIMIT 51");
       }},
      {"search_relevance", "nuvaro_search",
       [](const Newest&) { return std::string(R"({"terms":["スケジュール"],"order":"relevance"})"); },
       [](Shell& shell, const Newest&) {
         // Works in three layers. The innermost takes the 1000 newest matches and scores them, the
         // middle one keeps the best 51, and the outermost reads those rows whole. bm25 gives
         // lower values to better matches, hence the ascending order. Of 5000 matches, 4000 are
         // never ranked, however well they fit, which bounds the cost of sorting for a common
         // word.
         return searchStatements(
             shell, "SELECT t.* FROM (SELECT r.rowid AS rowid, r.score AS score FROM (SELECT f.rowid AS rowid, "
                    "bm25(transcript_fts) AS score FROM transcript_fts f JOIN transcript_segments t ON t.seq = f.rowid "
                    "JOIN sessions s ON s.id = t.session_id WHERE f.transcript_fts MATCH '\"スケジュール\"' AND 1 ORDER BY "
                    "f.rowid DESC LIMIT 1000) r ORDER BY r.score, r.rowid DESC LIMIT 51) r JOIN transcript_segments t "
                    "ON t.seq = r.rowid JOIN sessions s ON s.id = t.session_id WHERE 1 ORDER BY r.score, t.seq DESC "
                    "LIMIT 51");
       }},
      {"search_counterpart", "nuvaro_search",
       [](const Newest&) { return std::string(R"({"terms":["スケジュール"],"counterpart":"ミナト商事"})"); },
       [](Shell& shell, const Newest&) {
         // The counterpart is a column of the session, so each full-text match is tested through
         // its joined session row before it counts towards the 51.
         return searchStatements(shell, kFullText + "'\"スケジュール\"' AND 1 AND s.counterpart LIKE '%ミナト商事%' ESCAPE "
                                                    "'\\' ORDER BY f.rowid DESC LIMIT 51");
       }},
      {"search_period", "nuvaro_search",
       [](const Newest&) { return std::string(R"({"terms":["スケジュール"],"period":")") + kMonth + "\"}"; },
       [](Shell& shell, const Newest&) {
         // The period is tested on the start of each segment, not of its session, so a session
         // that runs across the month's edge contributes only the segments that began inside it.
         return searchStatements(shell, kFullText + "'\"スケジュール\"' AND 1 AND t.started_at < " + kMonthBounds +
                                            " AND t.started_at >= " + kMonthStart + " ORDER BY f.rowid DESC LIMIT 51");
       }},
      {"get_context", "nuvaro_get_context",
       [](const Newest& at) { return "{\"segment_id\":\"" + at.segment + "\"}"; },
       [](Shell&, const Newest& at) {
         // The segments before are read backwards so that the LIMIT keeps the nearest ones. The
         // second read uses >= on seq and therefore begins with the requested segment itself,
         // which is why it asks for 11: 10 before, the segment and 10 after make up to 21 rows.
         // Comparing seq at equal starts keeps a segment from landing on both sides.
         const std::string session = "'" + at.session + "'";
         const std::string start = at.segmentStart;
         return kGate + "SELECT t.seq, t.started_at, t.session_id FROM transcript_segments t JOIN sessions s ON s.id = "
                        "t.session_id WHERE t.id = '" + at.segment + "' AND 1;\n" +
                kSessionColumns + "WHERE s.id IN (" + session + ") GROUP BY s.id;\n" +
                "SELECT * FROM transcript_segments t WHERE session_id = " + session + " AND (started_at < " + start +
                " OR (started_at = " + start + " AND seq < " + at.seq +
                ")) ORDER BY started_at DESC, seq DESC LIMIT 10;\n" +
                "SELECT * FROM transcript_segments t WHERE session_id = " + session + " AND (started_at > " + start +
                " OR (started_at = " + start + " AND seq >= " + at.seq + ")) ORDER BY started_at, seq LIMIT 11;\n";
       }},
      {"get_session", "nuvaro_get_session",
       [](const Newest& at) { return "{\"session_id\":\"" + at.session + "\"}"; },
       [](Shell& shell, const Newest& at) { return getSessionStatements(shell, at, false); }},
      {"get_session_segments", "nuvaro_get_session",
       [](const Newest& at) {
         // The raw string begins with the quote that closes the session id. Naming "segments"
         // among the parts to include goes with the `true` passed to getSessionStatements below;
         // the two have to change together.
         return "{\"session_id\":\"" + at.session + R"(","include":["summary","action_items","events","segments"]})";
       },
       [](Shell& shell, const Newest& at) { return getSessionStatements(shell, at, true); }},
      {"list_sessions", "nuvaro_list_sessions", [](const Newest&) { return std::string("{}"); },
       [](Shell&, const Newest&) { return listSessionStatements(""); }},
      {"list_sessions_month", "nuvaro_list_sessions",
       [](const Newest&) { return std::string(R"({"period":")") + kMonth + "\"}"; },
       [](Shell&, const Newest&) {
         // Keeps sessions that overlap the month, unlike the search cases, which test where a
         // segment starts. A session that began before the month and ended within it counts, and
         // so does one without an end, as long as it started before the month was over.
         return listSessionStatements(std::string(" AND s.started_at < ") + kMonthBounds +
                                      " AND (s.ended_at IS NULL OR s.ended_at >= " + kMonthStart + ")");
       }},
      {"list_sessions_counterpart", "nuvaro_list_sessions",
       [](const Newest&) { return std::string(R"({"counterpart":"ミナト商事"})"); },
       [](Shell&, const Newest&) { return listSessionStatements(" AND s.counterpart LIKE '%ミナト商事%' ESCAPE '\\'"); }},
      {"list_action_items", "nuvaro_list_action_items", [](const Newest&) { return std::string("{}"); },
       [](Shell&, const Newest&) {
         // In SQLite, CROSS JOIN fixes sessions as the outer loop and INDEXED BY insists on the
         // named index, so the statement fails to prepare if that index is gone or renamed.
         // Walking the sessions in time order lets the read stop after 51 items where it would
         // otherwise have to sort all of them.
         return kGate + "SELECT a.id, a.text, a.status, a.segment_ids, a.owner, a.owner_speaker_key, a.due_text, "
                        "a.due_at, s.id AS sid, s.started_at FROM sessions s CROSS JOIN action_items a INDEXED BY "
                        "idx_actions_session ON s.id = a.session_id WHERE 1 AND a.status <> 'dismissed' AND a.owner = "
                        "'me' ORDER BY s.started_at, a.id LIMIT 51;\n";
       }},
      {"list_events", "nuvaro_list_events", [](const Newest&) { return std::string("{}"); },
       [](Shell& shell, const Newest&) {
         // Events that a later one supersedes are left out, so only the latest of a chain is
         // listed. The gate is added here because eventStatements does not bring it.
         return kGate + eventStatements(shell, "SELECT e.* FROM events e JOIN sessions s ON s.id = e.session_id WHERE 1 "
                                               "AND NOT EXISTS (SELECT 1 FROM events f JOIN sessions s2 ON s2.id = "
                                               "f.session_id WHERE f.supersedes = e.id AND 1) ORDER BY e.said_at, e.id "
                                               "LIMIT 51");
       }},
      {"list_events_person", "nuvaro_list_events", [](const Newest&) { return std::string(R"({"name":"田中"})"); },
       [](Shell& shell, const Newest&) {
         // An event matches if one of its entities contains the name. The test on the entity's
         // kind starts with NULL IS NULL and so holds for any kind. EXISTS keeps an event with two
         // matching entities from being listed twice.
         return kGate + eventStatements(shell, "SELECT e.* FROM events e JOIN sessions s ON s.id = e.session_id WHERE 1 "
                                               "AND EXISTS (SELECT 1 FROM event_entities n WHERE n.event_id = e.id AND "
                                               "n.name LIKE '%田中%' ESCAPE '\\' AND (NULL IS NULL OR n.kind = NULL)) AND "
                                               "NOT EXISTS (SELECT 1 FROM events f JOIN sessions s2 ON s2.id = "
                                               "f.session_id WHERE f.supersedes = e.id AND 1) ORDER BY e.said_at, e.id "
                                               "LIMIT 51");
       }},
      {"count", "nuvaro_count", [](const Newest&) { return std::string(R"({"terms":["スケジュール"]})"); },
       [](Shell&, const Newest&) {
         // Returns two numbers in one row, the matching segments and the sessions they lie in:
         // three hits spread over two sessions give 3 and 2. No LIMIT applies, so every match is
         // visited.
         return kGate + "SELECT COUNT(*) AS n, COUNT(DISTINCT s.rowid) AS s FROM transcript_fts f JOIN "
                        "transcript_segments t ON t.seq = f.rowid JOIN sessions s ON s.id = t.session_id WHERE "
                        "f.transcript_fts MATCH '\"スケジュール\"' AND 1;\n";
       }},
  };
  return cases;
}

// The distinct ids that follow `key` (a JSON key, in the reply's escaped
// text form) in `reply`, in their order there.
std::vector<std::string> idsAfter(const std::string& reply, const std::string& key) {
  std::vector<std::string> ids;
  // The tool's JSON is itself carried inside a JSON string, so its quotes appear in the reply with
  // a backslash before them. The marker covers the key, the colon without spaces and the opening
  // quote of the value; a null value has no such quote and is passed over.
  const std::string marker = "\\\"" + key + "\\\":\\\"";
  for (auto at = reply.find(marker); at != std::string::npos; at = reply.find(marker, at + 1)) {
    // Takes a fixed 36 characters and does not look for the closing quote, so the ids in the reply
    // must have exactly that length.
    const std::string id = reply.substr(at + marker.size(), 36);
    // Several chunks of one note repeat its note_id, and only the first sighting is kept. A sorted
    // set would drop the repeats as well but lose the order of the reply.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

// Adds the quotes without escaping, so it suits ids and names that hold no single quote. A value
// quoted once must not be handed to a helper that quotes again.
std::string quoted(const std::string& value) { return "'" + value + "'"; }

// The moment as the store writes dates: milliseconds since 1970.
std::string nowMilliseconds() {
  // Taken from the wall clock, not a steady one, because the result is compared with stored
  // moments such as valid_until.
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// The newest note that has an attachment or a linked session, the newest
// attachment with extracted text, and the newest session with attachments.
std::string newestLinkedNote(Shell& shell) {
  // Used for the arguments and again for the statements of the same case, so both calls have to
  // find the same note; a note updated in between would make the two sides differ.
  return shell.value(
      "SELECT n.id FROM notes n WHERE EXISTS (SELECT 1 FROM attachments a WHERE a.note_id = n.id) OR EXISTS (SELECT 1 "
      "FROM note_links l WHERE l.note_id = n.id) ORDER BY n.updated_at DESC LIMIT 1");
}
std::string newestTextAttachment(Shell& shell) {
  // An attachment counts as having text once a row of note_chunks refers to it, the same rows the
  // attachment text case then reads.
  return shell.value(
      "SELECT a.id FROM attachments a WHERE EXISTS (SELECT 1 FROM note_chunks c WHERE c.attachment_id = a.id) ORDER BY "
      "a.created_at DESC LIMIT 1");
}
std::string newestSessionWithAttachments(Shell& shell) {
  // The choice follows the age of the attachment: an old session with a file added today comes
  // before a recent session whose file is older.
  return shell.value(
      "SELECT session_id FROM attachments WHERE session_id IS NOT NULL ORDER BY created_at DESC LIMIT 1");
}
std::string newestBrainItem(Shell& shell) {
  return shell.value("SELECT id FROM brain_items WHERE status = 'active' ORDER BY updated_at DESC LIMIT 1");
}
// The company with the most memory items of its own.
std::string busiestBrainCompany(Shell& shell) {
  // Companies with equal counts are ordered by name, so repeated calls on the same data agree; the
  // arguments and the statements of the look-up case depend on that.
  return shell.value(
      "SELECT company FROM brain_items WHERE company IS NOT NULL AND company <> '' GROUP BY company ORDER BY COUNT(*) "
      "DESC, company LIMIT 1");
}

// The reads the session look-up of a note or attachment runs.
std::string sessionLookUpStatements(const std::string& session) {
  // Expects the bare id and quotes it itself. The gate is not included, since these reads come in
  // the middle of a larger sequence.
  return "SELECT s.started_at FROM sessions s WHERE s.id = " + quoted(session) + " AND 1;\n" + kSessionColumns +
         "WHERE s.id IN (" + quoted(session) + ") GROUP BY s.id;\n";
}

std::string brainCandidateStatement(const std::string& companies) {
  // Ends at the equals sign and is completed three times below, once for each scope that is
  // searched.
  const std::string found = "SELECT rowid FROM brain_items WHERE status IN ('active', 'superseded') AND applies_to = ";
  // Collects row ids by scope first, then reads those rows and tests the full condition on them.
  // The plus before status keeps SQLite from choosing an index for that test. Comparing with IN
  // (NULL) is never true, so no project items come back, and (0) rules out counterpart items. What
  // remains is the global items and those of the given companies, with confidential ones only for
  // these companies. `companies` must bring its parentheses, and no semicolon is added because the
  // text also serves as a subquery.
  return "SELECT * FROM brain_items WHERE rowid IN (" + found + "'global' UNION ALL " + found +
         "'company' AND company IN " + companies + " UNION ALL " + found + "'project' AND company IN " + companies +
         " AND project IN (NULL)) AND +status IN ('active', 'superseded') AND (applies_to = 'global' OR (applies_to = "
         "'company' AND company IN " + companies + ") OR (applies_to = 'project' AND company IN " + companies +
         " AND project IN (NULL)) OR (applies_to = 'counterpart' AND (0))) AND (is_confidential = 0 OR company IN " +
         companies + ") ORDER BY rowid";
}

// The per-row reads of a memory item row: its sources, whether an active
// item replaces it and (`withSaidBy`) whether a reread source backs it.
std::string brainRowStatements(const std::string& id, const std::string& now, bool withSaidBy) {
  // `now` is written into the text as a number, so the check for a replacement uses the moment of
  // building, not that of execution. A replacement whose valid_until has passed does not count,
  // while one without an end does.
  std::string statements =
      "SELECT DISTINCT s.service, s.external_id, s.version, s.occurred_at FROM brain_item_sources l JOIN brain_sources "
      "s ON s.id = l.source_id WHERE l.item_id = " + quoted(id) + " ORDER BY s.occurred_at DESC, s.external_id;\n"
      "SELECT EXISTS (SELECT 1 FROM brain_items n WHERE n.supersedes = brain_items.id AND n.status = 'active' AND "
      "(n.valid_until IS NULL OR n.valid_until > " + now + ")) FROM brain_items WHERE id = " + quoted(id) + ";\n";
  if (withSaidBy) {
    statements += "SELECT EXISTS (SELECT 1 FROM brain_item_sources l JOIN brain_sources s ON s.id = l.source_id WHERE "
                  "l.item_id = " + quoted(id) + " AND s.derived = 1);\n";
  }
  return statements;
}

// The statements of a note search for one term: the page's chunks chosen on
// their row ids and order keys, their rows read whole, then the
// conversation links of the notes the reply shows. `match` is the chunk
// condition: the trigram index for three or more characters, a byte search
// or LIKE below.
std::string noteSearchCaseStatements(const std::string& term, const std::string& reply, const std::string& match) {
  // A chunk can belong to a note, a session or an attachment, and an attachment in turn to a note
  // or session. COALESCE prefers the chunk's own reference and falls back to the attachment's; the
  // left joins keep chunks for which one of these is absent.
  const std::string sources =
      "FROM note_chunks c LEFT JOIN attachments a ON a.id = c.attachment_id LEFT JOIN notes n ON n.id = "
      "COALESCE(c.note_id, a.note_id) LEFT JOIN sessions s ON s.id = COALESCE(c.session_id, a.session_id) ";
  // An empty `match` selects the full-text condition, built from `term` as one quoted phrase, so
  // the term must hold no quotes. A non-empty `match` replaces it entirely and `term` is then
  // unused.
  const std::string condition =
      match.empty() ? "c.rowid IN (SELECT rowid FROM note_chunks_fts WHERE note_chunks_fts MATCH '\"" + term + "\"')"
                    : match;
  // The sort date is the attachment's creation if there is one, else the note's update, else the
  // session's start. Chunks that share a date follow in their order within the text.
  std::string statements =
      kGate + "SELECT c.rowid, c.chunk_index, COALESCE(a.created_at, n.updated_at, s.started_at) AS updated_at " +
      sources + "WHERE " + condition + " ORDER BY updated_at DESC, c.chunk_index LIMIT 50;\n";
  // The ids come from the tool's reply and not from a second search, so the whole-row reads cover
  // the chunks the tool showed. A reply without chunks leaves the page query as the only read
  // after the gate.
  const auto chunks = idsAfter(reply, "chunk_id");
  if (!chunks.empty()) {
    statements += "SELECT c.id, n.id AS note_id, s.id AS session_id, c.attachment_id, a.file_name, c.text, c.vector, "
                  "COALESCE(n.title, s.title, '') AS title, s.started_at AS session_started_at, c.rowid AS chunk_rowid, "
                  "COALESCE(a.created_at, n.updated_at, s.started_at) AS updated_at " + sources + "WHERE c.id IN (" +
                  quotedList(chunks, ", ") + ");\n";
  }
  // Chunks that belong to a session alone bring no note id, so a reply made up of those needs no
  // read of links.
  const auto notes = idsAfter(reply, "note_id");
  if (!notes.empty()) {
    statements += "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM note_links x JOIN "
                  "sessions s ON s.id = x.session_id WHERE x.note_id IN (" + quotedList(notes, ", ") +
                  ") ORDER BY s.started_at DESC;\n";
  }
  return statements;
}

// The statements of a memory item page whose items `condition` keeps: the
// page chosen on its order keys (one row past it tells whether more
// remain), then each row read whole with its per-row reads.
std::string brainPageStatements(Shell& shell, const std::string& condition) {
  // `condition` is spliced in behind AND, so it must be a complete condition; "1" keeps
  // everything. Forgotten and confidential items are left out regardless of it. The id breaks ties
  // between items updated at the same moment.
  const std::string page = "SELECT rowid, updated_at, id FROM brain_items WHERE status <> 'forgotten' AND " + condition +
                           " AND is_confidential = 0 ORDER BY updated_at DESC, id DESC LIMIT 51";
  std::string statements = kGate + page + ";\n";
  // Read once so that all rows of the page are judged against the same moment.
  const std::string now = nowMilliseconds();
  // The outer LIMIT drops the 51st row, which is there only to show that more remain. A full page
  // gives 2 gate reads, the page query and 4 reads for each of 50 rows, 203 statements in all.
  for (const auto& line : shell.lines("SELECT rowid || '|' || id FROM (" + page + ") LIMIT 50")) {
    // The row id consists of digits, so the first bar is the separator: "12|abc" splits into row
    // 12 and id abc.
    const auto bar = line.find('|');
    statements += "SELECT * FROM brain_items WHERE rowid = " + line.substr(0, bar) + ";\n" +
                  brainRowStatements(line.substr(bar + 1), now, true);
  }
  return statements;
}

// The statements nuvaro_list_notes runs for a page of the notes the reply
// shows: the page's notes in time order, the linked and the open suggested
// sessions of those notes, and the folders.
std::string noteListPageStatements(const std::string& reply) {
  // Unlike noteListStatements, the session reads are confined to the notes of the reply. If the
  // reply shows none, the list is empty, and SQLite accepts IN () as matching nothing, so the text
  // remains valid.
  const std::string notes = quotedList(idsAfter(reply, "note_id"), ", ");
  return kGate +
         "SELECT n.*, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) AS attachment_count "
         "FROM notes n ORDER BY n.updated_at DESC, n.rowid DESC LIMIT 50;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM note_links x "
         "JOIN sessions s ON s.id = x.session_id WHERE x.note_id IN (" + notes + ") ORDER BY s.started_at DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM link_suggestions x "
         "JOIN sessions s ON s.id = x.session_id WHERE x.state = 'open' AND x.near_at IS NOT NULL "
         "AND NOT EXISTS (SELECT 1 FROM note_links l WHERE l.note_id = x.note_id AND l.session_id = x.session_id) "
         "AND x.note_id IN (" + notes + ") ORDER BY s.started_at DESC;\n"
         "SELECT f.id, f.name, f.created_by, (SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) AS note_count "
         "FROM folders f ORDER BY f.name COLLATE NOCASE, f.created_at;\n";
}

// The statements of the workflow results tool: the finished runs (one more
// than the page), the sessions of the runs read, and the settings.
std::string workflowCaseStatements(Shell& shell, const std::string& period) {
  // Keeps real runs that have a log, both times and a final status, and leaves out those of the
  // notes organizer by its id. `period` follows the last condition directly, so it is empty or
  // starts with " AND ".
  const std::string runs =
      std::string("SELECT r.* FROM automation_runs r WHERE r.is_trial = 0 AND r.step_log IS NOT NULL AND r.started_at "
                  "IS NOT NULL AND r.ended_at IS NOT NULL AND r.status IN ('completed', 'failed', 'timeout') AND "
                  "r.automation_trigger IN ('ended', 'enriched', 'scheduled', 'manual') AND r.automation_id <> '") +
      std::string(core::NotesOrganizerAutomation::id) + "'" + period + " ORDER BY r.started_at DESC, r.id DESC LIMIT 51";
  const auto ids = shell.lines("SELECT id FROM (" + runs + ")");
  std::string statements = kGate + runs + ";\n";
  // The ids include the run past the page, so its sessions are read as well. Without runs this
  // read falls away, while the settings are read either way.
  if (!ids.empty()) {
    statements += "SELECT run_id, session_id FROM automation_run_sessions WHERE run_id IN (" + quotedList(ids, ", ") +
                  ") ORDER BY rowid;\n";
  }
  return statements + "SELECT key, value FROM settings;\n";
}

// The graph id of the company whose connections and timeline are asked for.
std::string connectionNodeID() { return platform::base64urlEncode("company:globex"); }

// What a warm connections call reads: the gate and the data version; the
// graph kept from the first call answers the rest.
const std::string kKeptGraphStatements = kGate + "PRAGMA data_version;\n";

// The reads of one timeline call on a kept graph: the events of the node's
// sessions (the company node's sessions are those of its counterpart), the
// events they replaced, and the segments of all of them.
std::string timelineStatements(Shell& shell) {
  // The request names the company through connectionNodeID, whereas its sessions are found here
  // through kConnectionCompany. Both must mean the same company, or the statements would read
  // another node's events.
  const auto sessions =
      shell.lines(std::string("SELECT id FROM sessions WHERE counterpart = '") + kConnectionCompany + "' ORDER BY id");
  // Stops at WHERE so that the same columns serve two reads, one by session and one by event id.
  const std::string events =
      "SELECT e.id, e.kind, e.text, e.said_at, e.session_id, e.supersedes, s.started_at FROM events e JOIN sessions s "
      "ON s.id = e.session_id WHERE ";
  std::string statements = kGate + "PRAGMA data_version;\n" + events + "e.session_id IN (" +
                           quotedList(sessions, ",") + ");\n";
  auto eventIDs = shell.lines("SELECT id FROM events WHERE session_id IN (" + quotedList(sessions, ",") + ")");
  // Looks one step back only: what a replaced event itself superseded is not followed. A replaced
  // event may lie in a session outside the node's, which is why it is fetched by id further down.
  const auto replaced = shell.lines("SELECT DISTINCT supersedes FROM events WHERE supersedes IS NOT NULL AND "
                                    "session_id IN (" + quotedList(sessions, ",") + ")");
  if (!replaced.empty()) {
    statements += events + "e.id IN (" + quotedList(replaced, ",") + ");\n";
    // An event replaced within the same sessions is now in the list twice. That does no harm, as
    // IN matches a row once however often its id is named.
    eventIDs.insert(eventIDs.end(), replaced.begin(), replaced.end());
  }
  if (!eventIDs.empty()) {
    // One read covers the segments of the current and the replaced events together, ordered by the
    // time of the segment and not by event.
    statements += "SELECT es.event_id, es.segment_id FROM event_segments es JOIN transcript_segments t ON t.id = "
                  "es.segment_id WHERE es.event_id IN (" + quotedList(eventIDs, ",") + ") ORDER BY t.started_at, t.seq;\n";
  }
  return statements;
}

// The statements one graph build runs over the whole store.
std::string graphBuildStatements() {
  // The key of whoever speaks in a segment: the speaker id if there is one, else 'self' or
  // 'remote' by role. It is spliced in twice below, to look up what the speaker was merged into
  // and as the fallback when no merge exists, so a speaker B merged into A is grouped under A.
  const std::string raw = "COALESCE(t.speaker_id, CASE t.speaker_role WHEN 'self' THEN 'self' ELSE 'remote' END)";
  // Both halves start with NULL IS NULL and so hold for each session, which makes the build cover
  // the whole store.
  const std::string anyTime = "(NULL IS NULL OR s.started_at >= NULL) AND (NULL IS NULL OR s.started_at < NULL)";
  // In the third statement t.id is a bare column next to MIN: SQLite takes it from the row with
  // the smallest start, so each speaker gets the id of the first segment they spoke in a session.
  // With MAX, or without the aggregate, it would be another segment. The last statement only tells
  // whether the store holds a session or a note at all.
  return "SELECT id, started_at, COALESCE(title, primary_app_name, '') AS name, counterpart FROM sessions s WHERE " +
         anyTime + ";\n"
         "SELECT ss.session_id, ss.speaker_key, CASE WHEN ss.is_user_set = 1 THEN ss.user_name ELSE ss.auto_name END "
         "AS name FROM session_speakers ss JOIN sessions s ON s.id = ss.session_id WHERE " + anyTime +
         " AND ss.merged_into IS NULL AND ss.speaker_key <> 'self';\n"
         "SELECT t.session_id, COALESCE((SELECT mk.merged_into FROM session_speakers mk WHERE mk.session_id = "
         "t.session_id AND mk.speaker_key = " + raw + "), " + raw +
         ") AS k, t.id, MIN(t.started_at) FROM transcript_segments t JOIN sessions s ON s.id = t.session_id WHERE " +
         anyTime + " AND t.speaker_role IS NOT 'self' AND t.session_id IN (SELECT ss.session_id FROM session_speakers "
         "ss WHERE ss.merged_into IS NULL AND ss.speaker_key <> 'self') GROUP BY t.session_id, k;\n"
         "SELECT e.session_id, e.id, n.kind, n.name, (SELECT es.segment_id FROM event_segments es JOIN "
         "transcript_segments ts ON ts.id = es.segment_id WHERE es.event_id = e.id ORDER BY ts.started_at, ts.seq "
         "LIMIT 1) AS segment_id FROM events e JOIN event_entities n ON n.event_id = e.id JOIN sessions s ON s.id = "
         "e.session_id WHERE " + anyTime + ";\n"
         "SELECT id, title, kind, updated_at FROM notes;\n"
         "SELECT l.note_id, l.session_id, l.attached_at FROM note_links l JOIN sessions s ON s.id = l.session_id WHERE " +
         anyTime + ";\n"
         "SELECT c.id, COALESCE(c.note_id, a.note_id) AS note_id, c.text FROM note_chunks c LEFT JOIN attachments a ON "
         "a.id = c.attachment_id WHERE COALESCE(c.note_id, a.note_id) IS NOT NULL ORDER BY c.rowid;\n"
         "SELECT EXISTS (SELECT 1 FROM sessions) OR EXISTS (SELECT 1 FROM notes) AS has_records;\n";
}

// The linked and the open suggested sessions of the notes linked to the
// session, read for those notes alone.
std::string linkedNoteSessionStatements(Shell& shell, const std::string& session) {
  // The links are looked up now, since the texts below need the note ids as literals. `session` is
  // the bare id.
  const auto notes = shell.lines("SELECT note_id FROM note_links WHERE session_id = " + quoted(session));
  // A session without linked notes adds nothing, so the caller can append the result in either
  // case.
  if (notes.empty()) return "";
  const std::string among = "x.note_id IN (" + quotedList(notes, ", ") + ")";
  return "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM note_links x JOIN sessions s "
         "ON s.id = x.session_id WHERE " + among + " ORDER BY s.started_at DESC;\n"
         "SELECT x.note_id, s.id, COALESCE(s.title, s.primary_app_name, '') AS name FROM link_suggestions x JOIN "
         "sessions s ON s.id = x.session_id WHERE x.state = 'open' AND x.near_at IS NOT NULL AND NOT EXISTS (SELECT 1 "
         "FROM note_links l WHERE l.note_id = x.note_id AND l.session_id = x.session_id) AND " + among +
         " ORDER BY s.started_at DESC;\n";
}

// These cases differ from the conversation cases in what they are given: the arguments are made
// from a Shell, and the statements from a Shell and the tool's reply. The tool therefore has to be
// called before its statements can be built. The look-ups lie inside the functions, so building
// the table touches no database.
const std::vector<ToolCase>& otherToolCases() {
  static const std::vector<ToolCase> cases{
      {"search_notes", "nuvaro_search_notes", [](Shell&) { return std::string(R"({"terms":["ミナト商事"]})"); },
       [](Shell&, const std::string& reply) { return noteSearchCaseStatements("ミナト商事", reply); }},
      {"list_notes", "nuvaro_list_notes", [](Shell&) { return std::string("{}"); },
       [](Shell&, const std::string& reply) { return noteListPageStatements(reply); }},
      {"get_note", "nuvaro_get_note", [](Shell& shell) { return "{\"note_id\":\"" + newestLinkedNote(shell) + "\"}"; },
       [](Shell& shell, const std::string&) {
         const std::string note = quoted(newestLinkedNote(shell));
         std::string statements =
             kGate + "SELECT * FROM notes WHERE id = " + note + ";\n" +
             "SELECT * FROM attachments WHERE note_id = " + note + " ORDER BY created_at, rowid;\n" +
             "SELECT s.id, s.title, s.primary_app_name, s.started_at, l.attached_at FROM note_links l JOIN sessions s ON "
             "s.id = l.session_id WHERE l.note_id = " + note + " ORDER BY s.started_at DESC;\n";
         // Folders are read only for a note that lies in one; an empty answer stands for a note
         // without a folder.
         if (!shell.value("SELECT folder_id FROM notes WHERE id = " + note).empty()) {
           statements += "SELECT f.id, f.name, f.created_by, (SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) AS "
                         "note_count FROM folders f ORDER BY f.name COLLATE NOCASE, f.created_at;\n";
         }
         return statements;
       }},
      {"get_note_session", "nuvaro_get_note",
       [](Shell& shell) { return "{\"session_id\":\"" + newestSessionWithAttachments(shell) + "\"}"; },
       [](Shell& shell, const std::string&) {
         // Both forms of the id are needed. The two helper functions quote it themselves and get
         // the bare `session`, while `id` goes straight into the SQL text here; passing `id` to
         // them would double the quotes.
         const std::string session = newestSessionWithAttachments(shell);
         const std::string id = quoted(session);
         return kGate + sessionLookUpStatements(session) + "SELECT note FROM sessions WHERE id = " + id + ";\n" +
                "SELECT * FROM attachments WHERE session_id = " + id + " ORDER BY created_at, rowid;\n" +
                "SELECT 1 FROM sessions WHERE id = " + id + ";\n" +
                "SELECT note_id, attached_at FROM note_links WHERE session_id = " + id + ";\n" +
                "SELECT n.*, (SELECT COUNT(*) FROM attachments a WHERE a.note_id = n.id) AS attachment_count FROM notes "
                "n WHERE n.id IN (SELECT note_id FROM note_links WHERE session_id = " + id +
                ") ORDER BY n.updated_at DESC, n.rowid DESC;\n" + linkedNoteSessionStatements(shell, session);
       }},
      {"get_attachment_text", "nuvaro_get_attachment_text",
       [](Shell& shell) { return "{\"attachment_id\":\"" + newestTextAttachment(shell) + "\"}"; },
       [](Shell& shell, const std::string&) {
         const std::string attachment = newestTextAttachment(shell);
         // An attachment that belongs to a session needs the session look-up as well; for one held
         // by a note the answer is empty and those two reads are left out.
         const std::string session = shell.value("SELECT session_id FROM attachments WHERE id = " + quoted(attachment));
         return kGate + "SELECT * FROM attachments WHERE id = " + quoted(attachment) + ";\n" +
                (session.empty() ? std::string() : sessionLookUpStatements(session)) +
                "SELECT text FROM note_chunks WHERE attachment_id = " + quoted(attachment) + " ORDER BY chunk_index;\n";
       }},
      {"look_up_brain", "nuvaro_look_up_brain",
       [](Shell& shell) {
         // The same company fills both the task text and the company field. It is spliced into the
         // JSON unescaped, so the name must hold no quote or backslash.
         const std::string company = busiestBrainCompany(shell);
         return "{\"task\":\"" + company + "への見積は税込で出すか確かめて返信する\",\"company\":\"" + company + "\"}";
       },
       [](Shell& shell, const std::string&) {
         const std::string company = quoted(busiestBrainCompany(shell));
         // The parentheses are added here because the candidate text uses its argument as a ready
         // IN list.
         const std::string candidates = brainCandidateStatement("(" + company + ")");
         std::string statements =
             kGate + "SELECT company, project, counterpart_name, counterpart_company FROM brain_items i WHERE status IN "
                     "('active', 'example', 'reference') ORDER BY status, applies_to, company, project, "
                     "counterpart_name, counterpart_company;\n" + candidates + ";\n";
         const std::string now = nowMilliseconds();
         // The candidates have no LIMIT, so the number of statements grows with the company's
         // items: two gate reads, the scope names, the candidates and two reads per item. Ten
         // candidates make 4 + 2 * 10 = 24.
         for (const auto& id : shell.lines("SELECT id FROM (" + candidates + ")")) {
           statements += brainRowStatements(id, now, false);
         }
         return statements;
       }},
      {"list_brain_items", "nuvaro_list_brain_items", [](Shell&) { return std::string("{}"); },
       [](Shell& shell, const std::string&) { return brainPageStatements(shell, "1"); }},
      {"get_brain_item", "nuvaro_get_brain_item",
       [](Shell& shell) { return "{\"brain_item_id\":\"" + newestBrainItem(shell) + "\"}"; },
       [](Shell& shell, const std::string&) {
         // brainRowStatements takes the bare id and the other reads the quoted one. The sources
         // are read twice, once within that helper and once after it. Then follow the item this
         // one replaced, the items that replace it, and a count of other items with the same
         // fingerprint, each without forgotten ones.
         const std::string id = newestBrainItem(shell);
         const std::string item = quoted(id);
         return kGate + "SELECT * FROM brain_items WHERE id = " + item + " AND status <> 'forgotten';\n" +
                brainRowStatements(id, nowMilliseconds(), true) +
                "SELECT DISTINCT s.service, s.external_id, s.version, s.occurred_at FROM brain_item_sources l JOIN "
                "brain_sources s ON s.id = l.source_id WHERE l.item_id = " + item +
                " ORDER BY s.occurred_at DESC, s.external_id;\n"
                "SELECT o.* FROM brain_items o JOIN brain_items n ON n.supersedes = o.id WHERE n.id = " + item +
                " AND o.status <> 'forgotten';\n"
                "SELECT * FROM brain_items WHERE supersedes = " + item +
                " AND status <> 'forgotten' ORDER BY updated_at DESC;\n"
                "SELECT COUNT(DISTINCT o.id) FROM brain_items o JOIN brain_items i ON i.fingerprint = o.fingerprint "
                "WHERE i.id IN (" + item + ") AND o.id NOT IN (" + item + ") AND o.status <> 'forgotten';\n";
       }},
      {"get_connections", "nuvaro_get_connections",
       [](Shell&) { return std::string("{\"name\":\"") + kConnectionCompany + "\"}"; },
       [](Shell&, const std::string&) { return kKeptGraphStatements; }},
      {"get_connections_id", "nuvaro_get_connections", [](Shell&) { return "{\"id\":\"" + connectionNodeID() + "\"}"; },
       [](Shell&, const std::string&) { return kKeptGraphStatements; }},
      {"get_connection_timeline", "nuvaro_get_connection_timeline",
       [](Shell&) { return "{\"id\":\"" + connectionNodeID() + "\"}"; },
       [](Shell& shell, const std::string&) { return timelineStatements(shell); }},
      {"list_workflow_results", "nuvaro_list_workflow_results", [](Shell&) { return std::string("{}"); },
       [](Shell& shell, const std::string&) { return workflowCaseStatements(shell, ""); }},
      {"list_workflow_results_period", "nuvaro_list_workflow_results",
       [](Shell&) { return std::string(R"({"period":")") + kMonth + "\"}"; },
       [](Shell& shell, const std::string&) {
         // A run belongs to the month in which it started: the first moment is included and the
         // upper end is not, so a run is never counted in two months.
         return workflowCaseStatements(shell, std::string(" AND r.started_at >= ") + kMonthStart +
                                                  " AND r.started_at < " + kMonthBounds);
       }},
  };
  return cases;
}

}  // namespace nuvaro::bench
