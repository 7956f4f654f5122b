// The assistant's updates feed, the ids the host holds that are gone, and
// which morning briefs went stale.
#include <algorithm>
#include <unordered_map>

#include "store/reader/assistant_threads.h"
#include "store/reader/sql_arguments.h"
#include "store/reader/store_reader.h"
#include "store/schema/json_string_array.h"
#include "store/schema/selects_true.h"

namespace nuvaro::store {
namespace {

using core::AssistantMessageBody;
using platform::Connection;
using platform::SqlError;
using platform::Statement;

// A thread row of the feed: created after the window's start.
struct CreatedThread {
  std::string id;
  std::int64_t createdAt = 0;
  std::optional<std::int64_t> readAt;
};

bool isOpenCommitment(const AssistantThreadSummary& summary) {
  return summary.commitment && summary.commitment->item.status == core::ActionStatus::open;
}

// The creation updates of threads created after `since`, in statement order.
std::expected<std::vector<AssistantUpdate>, SqlError> creationUpdates(
    Connection& connection, std::int64_t since,
    const std::unordered_map<std::string_view, const AssistantThreadSummary*>& summaries) {
  // The callback reads by position, so the order of the select list matters: 0 is the id, 2 the
  // creation time, 3 the read time. The rows need no order here, since assistantUpdates sorts the
  // merged list.
  auto select = connection.prepare(
      "SELECT id, kind, created_at, read_at FROM assistant_threads\n"
      "WHERE created_at > ? AND kind IN ('commitment', 'eventChange') AND closed_at IS NULL",
      since);
  if (!select) return std::unexpected(select.error());
  auto rows = select->fetchAll([](Statement& row) -> std::expected<CreatedThread, SqlError> {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto createdAt = row.int64(2);
    if (!createdAt) return std::unexpected(createdAt.error());
    auto readAt = row.optionalInt64(3);
    if (!readAt) return std::unexpected(readAt.error());
    return CreatedThread{std::move(*id), *createdAt, *readAt};
  });
  if (!rows) return std::unexpected(rows.error());
  std::vector<AssistantUpdate> updates;
  for (const CreatedThread& row : *rows) {
    const auto found = summaries.find(row.id);
    // An update carries the thread's summary, so a row whose id is not in the map yields none.
    if (found == summaries.end()) continue;
    const AssistantThreadSummary& summary = *found->second;
    const platform::Date createdAt = platform::dateFromMillisecondsSince1970(row.createdAt);
    if (summary.kind == core::AssistantThreadKind::eventChange) {
      updates.push_back({AssistantUpdate::Kind::eventChange, summary, std::nullopt, createdAt, !summary.isUnread});
    } else if (isOpenCommitment(summary)) {
      // Read state is judged against the thread's creation here, not by the summary's unread flag
      // as for event changes. Created at 1000 and read at 1000 or 1500 counts as read; read at
      // 900, or not at all, does not.
      const bool isRead = row.readAt && *row.readAt >= row.createdAt;
      updates.push_back({AssistantUpdate::Kind::commitment, summary, std::nullopt, createdAt, isRead});
    }
  }
  return updates;
}

// The seems-done remark the summary's thread still waits on, written after `since`.
std::optional<AssistantUpdate> seemsDoneUpdate(const AssistantThreadSummary& summary, platform::Date since) {
  // lastMessage must be tested before the dereference below. A closed thread, a commitment no
  // longer open, or a thread that awaits no answer gives no update.
  if (!summary.lastMessage || !summary.awaitsAnswer || summary.isClosed || !isOpenCommitment(summary)) {
    return std::nullopt;
  }
  const core::AssistantThreadMessage& message = *summary.lastMessage;
  // Only the thread's last message is looked at, so a seems-done remark followed by another
  // message gives nothing. A message written exactly at the window's start is outside it.
  if (!std::holds_alternative<AssistantMessageBody::SeemsDone>(message.body.value) || !(message.createdAt > since)) {
    return std::nullopt;
  }
  return AssistantUpdate{AssistantUpdate::Kind::seemsDone, summary, message.id, message.createdAt, !summary.isUnread};
}

}  // namespace

std::expected<std::vector<AssistantUpdate>, SqlError> StoreReader::assistantUpdates(platform::Date since) const {
  auto sinceMilliseconds = millisecondsArgument(since);
  if (!sinceMilliseconds) return std::unexpected(sinceMilliseconds.error());
  return read([&](Connection& connection) -> std::expected<std::vector<AssistantUpdate>, SqlError> {
    // A cheap way out before the list's joins: one statement finds the newest creation time over
    // both tables. With both tables empty the outer MAX is NULL.
    auto newest = connection.prepare(
        "SELECT MAX(t) FROM (SELECT MAX(created_at) AS t FROM assistant_threads UNION ALL SELECT MAX(created_at) FROM "
        "assistant_messages)");
    if (!newest) return std::unexpected(newest.error());
    auto newestAt = newest->fetchOne([](Statement& row) { return row.optionalInt64(0); });
    if (!newestAt) return std::unexpected(newestAt.error());
    // Three cases end here with an empty list: no row, a NULL maximum, and a newest time at or
    // before the window's start. Each test guards the deeper dereference after it, so their order
    // must stay.
    if (!*newestAt || !**newestAt || ***newestAt <= *sinceMilliseconds) return std::vector<AssistantUpdate>();

    // The threads an update can come from, found before the list's joins:
    // open ones created after the window's start, or with a message written
    // after it (a millisecond of margin for the rounding of `since`; the
    // exact tests follow).
    ThreadListNarrowing narrowing;
    // The placeholders take the thread bound and then the message bound. A thread found by both
    // halves of the UNION ALL does no harm, as IN only tests membership.
    narrowing.condition = {"t.closed_at IS NULL AND t.id IN (SELECT id FROM assistant_threads WHERE created_at > ? AND "
                           "kind IN ('commitment', 'eventChange') UNION ALL SELECT thread_id FROM assistant_messages "
                           "WHERE created_at > ?)",
                           {*sinceMilliseconds, *sinceMilliseconds - 1}};
    auto summaries = threadSummaries(connection, narrowing);
    if (!summaries) return std::unexpected(summaries.error());
    std::unordered_map<std::string_view, const AssistantThreadSummary*> byID;
    // The map's keys and pointers refer into the summaries vector, which must stay unchanged while
    // the map is in use.
    for (const AssistantThreadSummary& summary : *summaries) byID.emplace(summary.id, &summary);

    auto updates = creationUpdates(connection, *sinceMilliseconds, byID);
    if (!updates) return std::unexpected(updates.error());
    for (const AssistantThreadSummary& summary : *summaries) {
      // One thread can give two updates: an open commitment created inside the window whose last
      // message is a new seems-done remark is added by creationUpdates and again here.
      if (auto update = seemsDoneUpdate(summary, since)) updates->push_back(std::move(*update));
    }
    // Oldest first, then by thread id. Where both are equal, the stable sort leaves a thread's
    // creation update ahead of its seems-done update, because the creation updates were added
    // first.
    std::ranges::stable_sort(*updates, [](const AssistantUpdate& a, const AssistantUpdate& b) {
      if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
      return a.thread.id < b.thread.id;
    });
    return updates;
  });
}

// Both lists feed one set. A thread is gone only when its row is missing, so a closed one still
// counts as present. A message can be gone while its row exists: when its role or body does not
// decode, or when its cited segments are not visible.
std::expected<std::set<std::string>, SqlError> StoreReader::goneAssistantIDs(
    const std::vector<std::string>& threadIDs, const std::vector<std::string>& messageIDs) const {
  return read([&](Connection& connection) -> std::expected<std::set<std::string>, SqlError> {
    std::set<std::string> gone;
    for (const std::string& threadID : threadIDs) {
      auto exists = selectsTrue(connection, "SELECT EXISTS(SELECT 1 FROM assistant_threads WHERE id = ?)", threadID);
      if (!exists) return std::unexpected(exists.error());
      if (!*exists) gone.insert(threadID);
    }
    for (const std::string& messageID : messageIDs) {
      auto select = connection.prepare(
          "SELECT id, thread_id, role, body, created_at FROM assistant_messages WHERE id = ?", messageID);
      if (!select) return std::unexpected(select.error());
      auto body = select->fetchOne([](Statement& row) -> std::expected<std::optional<AssistantMessageBody>, SqlError> {
        auto role = row.text("role");
        if (!role) return std::unexpected(role.error());
        auto text = row.text("body");
        if (!text) return std::unexpected(text.error());
        if (!core::assistantMessageRoleFromRawValue(*role)) return std::optional<AssistantMessageBody>();
        return AssistantMessageBody::fromJsonText(*text);
      });
      if (!body) return std::unexpected(body.error());
      // The first test catches a missing row, the second a row whose role or body did not decode.
      if (!*body || !**body) {
        gone.insert(messageID);
        continue;
      }
      auto visible = citedSegmentsVisible(***body, connection);
      if (!visible) return std::unexpected(visible.error());
      if (!*visible) gone.insert(messageID);
    }
    return gone;
  });
}

// Returns the stale threads in the order given. A thread is stale when none of its messages
// decodes as a brief, or when an action item the brief names no longer has a row.
std::expected<std::vector<std::string>, SqlError> StoreReader::morningBriefStatus(
    const std::vector<std::string>& threadIDs) const {
  return read([&](Connection& connection) -> std::expected<std::vector<std::string>, SqlError> {
    std::vector<std::string> stale;
    for (const std::string& threadID : threadIDs) {
      auto select = connection.prepare("SELECT body FROM assistant_messages WHERE thread_id = ?", threadID);
      if (!select) return std::unexpected(select.error());
      auto bodies = select->fetchAll([](Statement& row) { return row.text(0); });
      if (!bodies) return std::unexpected(bodies.error());
      std::optional<AssistantMessageBody::Brief> brief;
      for (const std::string& text : *bodies) {
        auto body = AssistantMessageBody::fromJsonText(text);
        if (body && std::holds_alternative<AssistantMessageBody::Brief>(body->value)) {
          brief = std::get<AssistantMessageBody::Brief>(std::move(body->value));
          break;
        }
      }
      if (!brief) {
        stale.push_back(threadID);
        continue;
      }
      // The ids travel as one JSON text that json_each unpacks, so the statement has a single
      // placeholder however many items the brief has.
      auto items = encodeJSONStringArray(brief->itemIDs);
      if (!items) return std::unexpected(platform::layerError(platform::SqlErrorKind::misuse, "brief item ids are not valid UTF-8"));
      auto count = connection.prepare(
          "SELECT COUNT(*) FROM action_items WHERE id IN (SELECT value FROM json_each(?))", *items);
      if (!count) return std::unexpected(count.error());
      auto found = count->fetchOne([](Statement& row) { return row.int64(0); });
      if (!found) return std::unexpected(found.error());
      // An id listed twice still matches one row, so the count is compared with the distinct ids.
      // For items a, a, b with both rows present, 2 < 2 is false and the brief is current; the raw
      // size 3 would make it stale. A brief without items is not stale either.
      const std::set<std::string> distinct(brief->itemIDs.begin(), brief->itemIDs.end());
      if (found->value_or(0) < static_cast<std::int64_t>(distinct.size())) stale.push_back(threadID);
    }
    return stale;
  });
}

}  // namespace nuvaro::store
