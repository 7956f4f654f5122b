// The inputs that the host hands the worker for two background jobs of a
// session: the transcript lines to cut embedding windows from, and the
// events to judge for supersede links with their earlier candidates.
#pragma once

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/intelligence/embedding_windows.h"
#include "core/intelligence/events.h"
#include "platform/sql/sql_error.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

struct EmbeddingInput {
  std::vector<core::EmbeddingWindow::Line> lines;
  core::EmbeddingWindow::Context context;
  bool operator==(const EmbeddingInput&) const = default;
};

struct SupersedeInput {
  std::vector<core::SavedEvent> events;      // the session's own, oldest first
  std::vector<core::SavedEvent> candidates;  // at most 10 earlier events of other sessions sharing an entity, latest first
  std::vector<core::SavedEvent> chained;     // further events on both lists' supersede chains, oldest first
  bool operator==(const SupersedeInput&) const = default;
};

// The most candidates a supersede input carries.
inline constexpr int kSupersedeCandidateLimit = 10;

// The session's transcript lines in time order (equal starts by seq) with
// its context; none when the session does not exist. One read; fails with
// the database's error.
std::expected<std::optional<EmbeddingInput>, platform::SqlError> embeddingInput(const StoreReader& reader,
                                                                               std::string_view sessionID);

// The session's events, the earlier events of other sessions that name one
// of the same people, companies or projects (kind and name equal), and the
// events chained to either by supersede links; three empty lists for a
// session without events. One read; fails with the database's error.
std::expected<SupersedeInput, platform::SqlError> supersedeInput(const StoreReader& reader, std::string_view sessionID);

}  // namespace nuvaro::store
