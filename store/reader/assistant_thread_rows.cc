// A thread summary from its stored values, a message from its row, and the
// hiding of seems-done remarks whose segments are gone.
#include "store/reader/assistant_thread_rows.h"

namespace nuvaro::store {

using core::AssistantMessageBody;
using core::AssistantThreadKind;
using core::AssistantThreadMessage;
using platform::SqlError;
using platform::Statement;

// Keeps two kinds of failure apart: a column that cannot be read is an SqlError, while stored text
// that does not decode is an empty optional, which callers treat as no message.
std::expected<std::optional<AssistantThreadMessage>, SqlError> threadMessageFromRow(const Statement& row,
                                                                                  const MessageColumns& columns) {
  auto bodyText = row.text(columns.body);
  if (!bodyText) return std::unexpected(bodyText.error());
  auto roleText = row.text(columns.role);
  if (!roleText) return std::unexpected(roleText.error());
  auto id = row.text(columns.id);
  if (!id) return std::unexpected(id.error());
  auto threadID = row.text(columns.threadID);
  if (!threadID) return std::unexpected(threadID.error());
  auto createdAt = row.int64(columns.createdAt);
  if (!createdAt) return std::unexpected(createdAt.error());
  return threadMessageOf(std::move(*id), std::move(*threadID), *roleText, *bodyText, *createdAt);
}

std::optional<AssistantThreadMessage> threadMessageOf(std::string id, std::string threadID, std::string_view role,
                                                      std::string_view body, std::int64_t createdAt) {
  auto decodedBody = AssistantMessageBody::fromJsonText(body);
  auto decodedRole = core::assistantMessageRoleFromRawValue(role);
  if (!decodedBody || !decodedRole) return std::nullopt;
  return AssistantThreadMessage{std::move(id), std::move(threadID), *decodedRole, std::move(*decodedBody),
                                platform::dateFromMillisecondsSince1970(createdAt)};
}

AssistantThreadSummary threadSummaryOf(ThreadFacts facts, std::optional<AssistantCommitment> commitment) {
  AssistantThreadSummary summary;
  // The commitment has to be in place before the rest is completed, because a commitment thread
  // takes its title from it.
  summary.commitment = std::move(commitment);
  completeThreadSummary(std::move(facts), summary);
  return summary;
}

void completeThreadSummary(ThreadFacts&& facts, AssistantThreadSummary& summary) {
  // An unknown stored kind is treated as a question, so its title comes from the user's first
  // message.
  summary.kind = core::assistantThreadKindFromRawValue(facts.kind).value_or(AssistantThreadKind::question);
  switch (summary.kind) {
    case AssistantThreadKind::commitment:
      // Copied, not moved, since the item keeps its text. Without an item the title stays as it
      // was, as it does for a workflow run.
      if (summary.commitment) summary.title = summary.commitment->item.text;
      break;
    case AssistantThreadKind::brief:
      summary.title = std::move(facts.briefDay).value_or("");
      break;
    case AssistantThreadKind::question:
      summary.title = std::move(facts.firstWords).value_or("");
      break;
    case AssistantThreadKind::eventChange:
      summary.title = std::move(facts.newerText).value_or("");
      break;
    case AssistantThreadKind::workflowRun:
      break;
  }
  summary.id = std::move(facts.id);
  summary.lastActivityAt = platform::dateFromMillisecondsSince1970(facts.lastActivityAt);
  // Only the assistant's messages make a thread unread. With its newest at 500, a thread that was
  // never read compares 0 < 500 and is unread; one read at exactly 500 is not.
  summary.isUnread = facts.lastNuvaro && facts.readAt.value_or(0) < *facts.lastNuvaro;
  summary.replyCount = facts.replies;
  summary.isClosed = facts.isClosed;
  summary.lastMessage = std::move(facts.lastMessage);
  // Must follow the line that sets lastMessage, since it asks that message's body; without a
  // message nothing is awaited.
  summary.awaitsAnswer = summary.lastMessage && summary.lastMessage->body.asksUser();
  summary.automationRunID = std::move(facts.automationRunID);
  summary.automationID = std::move(facts.automationID);
}

std::optional<std::string> shownOwnerName(std::optional<std::string> name) {
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::expected<void, SqlError> hideGoneSeemsDone(std::vector<AssistantThreadSummary>& summaries,
                                                platform::Connection& connection) {
  for (AssistantThreadSummary& summary : summaries) {
    if (!summary.lastMessage) continue;
    auto visible = citedSegmentsVisible(summary.lastMessage->body, connection);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) {
      // Both fields change together, as awaitsAnswer was derived from this message. No older
      // message takes its place, and the unread mark and reply count stay. If a later summary's
      // query fails, the ones before it have already been changed.
      summary.lastMessage.reset();
      summary.awaitsAnswer = false;
    }
  }
  return {};
}

}  // namespace nuvaro::store
