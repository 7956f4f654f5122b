// The whole store's connection graph kept across commits: built with what a
// growth needs beside it, and grown by what a commit added (new sessions
// with their speakers and segments, speakers' first lines, sessions' names)
// or changed in a few sessions (their spoken lines; their whole part, after
// a merge or split) when that can be done exactly as a build would; else
// built again.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_map.h"
#include "core/connections/connection_rows.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/graph/connection_inputs.h"

namespace nuvaro::store {

// What a kept graph was made from, beside the graph: its inputs, the build's
// ledger, each session's spoken lines (segment id and name) and the sums of
// each session's speaker rows, events and note links.
struct GraphBasis {
  ConnectionInputs inputs;
  core::ConnectionLedger ledger;
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> spokenLines;
  std::unordered_map<std::string, std::uint64_t> speakerSums;
  // The same sums of each session's events and note links.
  std::unordered_map<std::string, std::uint64_t> eventSums;
  std::unordered_map<std::string, std::uint64_t> noteLinkSums;
};

struct BasedGraph {
  core::ConnectionGraph graph;
  GraphBasis basis;
};

// The whole store's graph and its basis, `inputs` being the inputs as the
// caller's transaction sees them, and `sums` each session's sums when they
// were read with them (lookForBuild), else read here; its reads shared
// with the connections `beside` when given (see buildConnectionMap). Fails
// with the database's error.
std::expected<BasedGraph, platform::SqlError> buildBasedGraph(platform::Connection& connection,
                                                              ConnectionInputs inputs,
                                                              std::span<platform::Connection* const> beside = {},
                                                              std::optional<SessionPartSums> sums = std::nullopt);

// What a commit added to the graph's inputs, read before the graph is touched.
struct GraphChanges {
  std::vector<std::pair<std::string, std::string>> renamedSessions;  // id, name
  std::vector<core::ConnectionSession> newSessions;                  // by row id
  std::vector<core::SpokenLine> newLines;
  // Sessions of the graph whose spoken lines are replaced by those now.
  std::vector<std::string> replacedLines;
  // The spoken lines now of each session whose lines were read again.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> spokenLines;
  // Sessions of the graph whose whole part is replaced (their rows now;
  // merged into or split, they have no events) or that went (merged away).
  std::vector<core::ConnectionSession> replacedSessions;
  std::vector<std::string> removedSessions;
  // The note links now of the replaced and new sessions.
  std::unordered_map<std::string, std::vector<core::NoteLinkRow>> noteLinks;
  // The speaker rows', events' and note links' sums of the sessions whose
  // rows changed (0 for one without rows now).
  std::unordered_map<std::string, std::uint64_t> speakerSums;
  std::unordered_map<std::string, std::uint64_t> eventSums;
  std::unordered_map<std::string, std::uint64_t> noteLinkSums;
  ConnectionInputs inputs;
  // The events' supersedes links changed: the graph does not read them, but
  // what was made from it beside the store (the timelines) goes.
  bool dropsDerived = false;
  bool empty() const {
    return renamedSessions.empty() && newSessions.empty() && newLines.empty() && replacedLines.empty() &&
           replacedSessions.empty() && removedSessions.empty();
  }
};

// What changed since `graph` and its `basis`, `now` being the inputs as the caller's
// transaction sees them, read with the session rows up to the basis's last
// row: none when the change is not one a growth can follow (anything but
// segments appended, sessions added after the basis's, speaker rows and
// segments that change the first lines of a few sessions, names of
// sessions, a few sessions merged or split: their rows, events and note
// links changed, none of their events left), so the graph is to be built.
// Fails with the database's error.
std::expected<std::optional<GraphChanges>, platform::SqlError> readGraphChanges(platform::Connection& connection,
                                                                               const core::ConnectionGraph& graph,
                                                                               const GraphBasis& basis,
                                                                               const ConnectionInputs& now);

// Grows `graph` and `basis` by `changes`, reading in the caller's
// transaction what the change needs beside them (a session's events, the
// note pieces for new names). False when the growth would not be what a
// build makes; both are then of no use, as after a failed read.
std::expected<bool, platform::SqlError> applyGraphChanges(platform::Connection& connection, GraphChanges changes,
                                                          core::ConnectionGraph::Parts& graph, GraphBasis& basis);

// Takes into `basis` what `changes` read beside the graph (for changes
// that leave the graph as it was, or after the graph took them).
void keepGraphChanges(GraphChanges changes, GraphBasis& basis);

}  // namespace nuvaro::store
