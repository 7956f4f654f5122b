// Conversations by counterpart: a summary per counterpart, the sessions of
// one counterpart, the user's own commitments, and live streams of both.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/session.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "platform/tasks/async_stream.h"
#include "platform/time/date.h"
#include "store/reader/store_reader.h"
#include "store/search/action_item_list.h"

namespace nuvaro::store {

// One counterpart, named by its stored text with spaces, U+3000, tabs, line
// feeds and carriage returns cut from both ends.
struct CounterpartSummary {
  std::string name;
  std::int64_t sessionCount = 0;
  platform::Date lastStartedAt = 0;
  platform::Date firstStartedAt = 0;
  std::int64_t openActionItemCount = 0;  // open items the user ("me") owns in its sessions
  bool operator==(const CounterpartSummary&) const = default;
};

// Every counterpart with at least one session, the one with the latest
// session first (equal latest starts in no defined order). One read
// transaction; fails with the database's error.
std::expected<std::vector<CounterpartSummary>, platform::SqlError> counterparts(const StoreReader& reader);

// The sessions whose trimmed counterpart equals `name` cut of all white space
// at both ends, newest first. One read transaction; fails with the database's
// error.
std::expected<std::vector<core::Session>, platform::SqlError> sessionsWithCounterpart(const StoreReader& reader,
                                                                                      std::string_view name);

// The user's own open action items (and done ones with `includeDone`), the
// newest session's first, within a session in the order stored. Each carries
// only its id, text, status and segment ids. One read transaction; fails with
// the database's error.
std::expected<std::vector<FoundActionItem>, platform::SqlError> myActionItems(const StoreReader& reader,
                                                                              bool includeDone);

// counterparts() now and after each change that alters it.
platform::AsyncStream<std::vector<CounterpartSummary>> counterpartStream(const StoreReader& reader);

// myActionItems(true) now and after each change of an item or its session id.
platform::AsyncStream<std::vector<FoundActionItem>> myActionItemStream(const StoreReader& reader);

// The same three reads on the connection of a read the caller runs.
std::expected<std::vector<CounterpartSummary>, platform::SqlError> counterparts(platform::Connection& connection);
std::expected<std::vector<core::Session>, platform::SqlError> sessionsWithCounterpart(platform::Connection& connection,
                                                                                      std::string_view name);
std::expected<std::vector<FoundActionItem>, platform::SqlError> myActionItems(platform::Connection& connection,
                                                                              bool includeDone);

}  // namespace nuvaro::store
