// KeptConnectionReads: the connection graph of one database file, which
// answers both the connections and the timelines, kept between calls on a
// connection of its own and built again only when something was committed
// to the database since.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/connections/connection_graph.h"
#include "core/connections/connection_timeline.h"
#include "core/intelligence/date_interval.h"
#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/reader/store_reader.h"

namespace nuvaro::store {

// The kept reads are tied to the database's data version: a number SQLite
// changes on a connection whenever another connection (of any process)
// commits, read in the same transaction as the rows it vouches for. So a
// kept graph is used only for exactly the committed state it was built
// from, whatever table a write touched. A file replaced at the path (another
// device or inode) is opened afresh and nothing kept is used again.
class KeptConnectionReads {
 public:
  // The reads of the database file at `path`; nothing is opened until the
  // first read.
  explicit KeptConnectionReads(std::filesystem::path path);

  // The graph of the whole store, equal to a fresh store::connectionGraph of
  // the database as it is now. Fails with the database's error (opening
  // included); the kept connection is then opened again by the next read.
  //
  // `unchangedSince`, when given, marks the caller's own look at the
  // database made before this call: the caller gives one mark to looks that
  // saw no commit (and no other file at the path) from the first of them to
  // the last. A graph read under a mark is then current for every later
  // call under the same mark, and is answered without a read.
  std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> graph(
      std::optional<std::uint64_t> unchangedSince = std::nullopt);

  // The timeline of the node `nodeID`, equal to a fresh
  // store::connectionTimeline of the database as it is now. Fails like
  // graph(), or with `misuse` for a period without a millisecond form.
  std::expected<core::ConnectionTimeline, platform::SqlError> timeline(
      std::string_view nodeID, const std::optional<core::DateInterval>& period = std::nullopt);

  // What a caller made from `graph` and kept under `key` with
  // keepDerived; none when `graph` is not the kept graph or nothing is kept
  // under the key. Whatever is kept goes when the graph is built again.
  std::shared_ptr<const void> derived(const core::ConnectionGraph& graph, const std::string& key) const;

  // Keeps `value`, made from `graph` alone (it may point into the graph),
  // under `key` while `graph` is the kept graph; nothing when it is not. It
  // goes before the graph does. At most kKeptDerivedValues values are kept:
  // a further one replaces them all.
  void keepDerived(const core::ConnectionGraph& graph, std::string key, std::shared_ptr<const void> value);

  // The value kept under `key` (of type Value) when there is one, else
  // `make()`, kept so when `graph` is the kept graph.
  template <class Value, class Make>
  std::shared_ptr<const Value> derivedOrMade(const core::ConnectionGraph& graph, std::string key, Make&& make) {
    if (auto found = derived(graph, key)) return std::static_pointer_cast<const Value>(found);
    auto value = std::make_shared<const Value>(make());
    keepDerived(graph, std::move(key), value);
    return value;
  }

  static constexpr std::size_t kKeptDerivedValues = 16;

 private:
  // Runs `body(connection, dataVersion)` in one read transaction of the kept
  // connection, opening it first when there is none or the path names
  // another file than the one it has open.
  template <class Body>
  auto readKept(Body&& body) -> decltype(body(std::declval<platform::Connection&>(), std::int64_t{}));

  // The kept graph as of `version`, built in the caller's transaction when
  // none is kept.
  std::expected<std::shared_ptr<const core::ConnectionGraph>, platform::SqlError> keptGraph(
      platform::Connection& connection, std::int64_t version);

  std::filesystem::path path_;
  std::optional<StoreReader> reader_;
  std::pair<dev_t, ino_t> file_;  // the device and inode of the file the reader has open
  std::optional<std::int64_t> graphVersion_;
  std::optional<std::uint64_t> graphMark_;  // the caller's mark under which graph_ was last read
  std::shared_ptr<const core::ConnectionGraph> graph_;  // of the whole store
  std::map<std::string, std::shared_ptr<const void>, std::less<>> derived_;  // made from graph_
};

}  // namespace nuvaro::store
