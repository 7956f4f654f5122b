// The identifiers of the store's schema migrations, in the order they apply.
// The writer applies them; the read-only reader compares a file's registry
// with them to tell an older, current or newer file.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace nuvaro::store {

inline constexpr std::array<std::string_view, 22> kStoreMigrationIdentifiers = {
    "v1-transcript-segments",
    "v2-sessions-and-gaps",
    "v3-settings",
    "v4-jobs-topics-action-items",
    "v5-summary-evidence",
    "v6-events",
    "v7-speakers-embeddings",
    "v8-automations",
    "v9-session-notes",
    "v10-speaker-merge",
    "v11-enrichment-source",
    "v12-remembered-voice",
    "v13-commitments-threads",
    "v14-notes",
    "v15-event-change-threads",
    "v16-notes-library",
    "v17-link-suggestions",
    "v18-workflow-runs",
    "v19-notes-organizer",
    "v20-brain",
    "v21-voice-is-user",
    "v22-segment-translations",
};

// The identifier that marks a file as current.
inline constexpr std::string_view kLastStoreMigrationIdentifier = kStoreMigrationIdentifiers.back();

}  // namespace nuvaro::store
