#include "store/writer/deletion_markers.h"

#include <unistd.h>

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/files/folder_handle.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log/logger.h"
#include "platform/uuid/uuid.h"
#include "store/writer/attachment_files.h"

namespace nuvaro::store {
namespace {

using platform::FileErrorKind;
using platform::FolderHandle;

const platform::Logger& markerLogger() {
  static const platform::Logger logger("Store");
  return logger;
}

constexpr std::string_view kMarkerSuffix = ".json";
// A marker lists at most a deletion step's attachments; anything larger is no marker of ours.
constexpr std::size_t kMaxMarkerBytes = 64 * 1024 * 1024;

constexpr std::string_view kAttachmentsKind = "attachments";
constexpr std::string_view kEverythingKind = "everything";

// The tables a deletion of everything empties, with the text that names one
// of their rows, in the order a witness is looked for: tables whose ids are
// new UUIDs first, so that no later write can bring the same row back.
struct WitnessTable {
  std::string_view table;
  std::string_view key;
  std::string_view condition;  // the rows the deletion removes
};
constexpr std::array<WitnessTable, 10> kWitnessTables{{
    {"sessions", "id", "1"},
    {"transcript_segments", "id", "1"},
    {"notes", "id", "1"},
    {"folders", "id", "1"},
    {"assistant_threads", "id", "1"},
    {"automation_runs", "id", "1"},
    {"capture_gaps", "id", "ended_at IS NOT NULL"},
    {"brain_items", "id", "1"},
    {"brain_sources", "id", "1"},
    {"brain_tombstones", "kind || ':' || key", "1"},
}};

std::optional<std::string> encoded(const DeletionMarker& marker) {
  nlohmann::json json = nlohmann::json::object();
  if (marker.kind == DeletionMarker::Kind::attachments) {
    json["kind"] = kAttachmentsKind;
    json["attachments"] = marker.attachmentIDs;
  } else {
    json["kind"] = kEverythingKind;
    if (marker.witness) json["witness"] = {{"table", marker.witness->table}, {"id", marker.witness->id}};
  }
  auto text = platform::writeJson(json);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<DeletionMarker> decoded(std::string_view text) {
  auto json = platform::parseJsonObject(text);
  if (!json) return std::nullopt;
  auto kind = platform::requiredString(*json, "kind");
  if (!kind) return std::nullopt;
  DeletionMarker marker;
  if (*kind == kAttachmentsKind) {
    auto ids = platform::requiredArray(*json, "attachments");
    if (!ids) return std::nullopt;
    for (const auto& id : **ids) {
      auto text = platform::readString(id);
      if (!text) return std::nullopt;
      marker.attachmentIDs.push_back(std::move(*text));
    }
    return marker;
  }
  if (*kind != kEverythingKind) return std::nullopt;
  marker.kind = DeletionMarker::Kind::everything;
  auto witness = platform::optionalObject(*json, "witness");
  if (!witness) return std::nullopt;
  if (*witness) {
    auto table = platform::requiredString(**witness, "table");
    auto id = platform::requiredString(**witness, "id");
    if (!table || !id) return std::nullopt;
    marker.witness = DeletionWitness{std::move(*table), std::move(*id)};
  }
  return marker;
}

std::optional<FolderHandle> dataFolder(const Store& store) {
  auto folder = FolderHandle::open(store.directory(), FolderHandle::Missing::fail);
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

}  // namespace

std::optional<std::string> writeDeletionMarker(const Store& store, const DeletionMarker& marker) {
  auto text = encoded(marker);
  auto folder = dataFolder(store);
  const std::string name = std::string(kDeletionMarkerPrefix) + platform::UUID::random().text() + std::string(kMarkerSuffix);
  // Created exclusively, owner-only, synced, and its folder entry synced.
  if (!text || !folder || !folder->createFile(name, *text)) {
    markerLogger().error("deletion marker not written: FileError");
    return std::nullopt;
  }
  return name;
}

void removeDeletionMarker(const Store& store, std::string_view name) {
  auto folder = dataFolder(store);
  if (!folder) {
    markerLogger().error("deletion marker not removed: FileError");
    return;
  }
  auto removed = folder->removeFile(name);
  if (!removed && removed.error().kind != FileErrorKind::notFound) {
    markerLogger().error("deletion marker not removed: FileError");
    return;
  }
  // A marker that came back after a power loss would finish the deletion
  // again, over files made since.
  ::fsync(folder->descriptor());
}

std::vector<UnfinishedDeletion> unfinishedDeletions(const Store& store) {
  std::vector<UnfinishedDeletion> found;
  auto folder = dataFolder(store);
  if (!folder) return found;
  for (const std::string& name : folder->entries().value_or(std::vector<std::string>{})) {
    if (!name.starts_with(kDeletionMarkerPrefix) || !name.ends_with(kMarkerSuffix)) continue;
    UnfinishedDeletion deletion{name, std::nullopt};
    if (auto text = folder->readFile(name, kMaxMarkerBytes)) deletion.marker = decoded(*text);
    found.push_back(std::move(deletion));
  }
  return found;
}

std::expected<std::optional<DeletionWitness>, platform::SqlError> deletionWitness(platform::Connection& db) {
  for (const WitnessTable& table : kWitnessTables) {
    // Table and column names come from the constant table above, never from a file.
    auto row = db.prepare("SELECT " + std::string(table.key) + " FROM " + std::string(table.table) + " WHERE " +
                          std::string(table.condition) + " LIMIT 1");
    if (!row) return std::unexpected(row.error());
    auto key = row->fetchOne([](platform::Statement& statement) { return statement.text(0); });
    if (!key) return std::unexpected(key.error());
    if (*key) return DeletionWitness{std::string(table.table), std::move(**key)};
  }
  return std::optional<DeletionWitness>();
}

std::expected<bool, platform::SqlError> witnessIsGone(platform::Connection& db,
                                                      const std::optional<DeletionWitness>& witness) {
  if (!witness) return true;
  for (const WitnessTable& table : kWitnessTables) {
    if (table.table != witness->table) continue;
    auto row = db.prepare("SELECT EXISTS (SELECT 1 FROM " + std::string(table.table) + " WHERE " +
                              std::string(table.key) + " = ?)",
                          witness->id);
    if (!row) return std::unexpected(row.error());
    auto exists = row->fetchOne([](platform::Statement& statement) { return statement.int64(0); });
    if (!exists) return std::unexpected(exists.error());
    return exists->value_or(0) == 0;
  }
  return false;
}

void finishAttachmentDeletions(Store& store) {
  bool finished = false;
  for (const UnfinishedDeletion& deletion : unfinishedDeletions(store)) {
    if (deletion.marker && deletion.marker->kind == DeletionMarker::Kind::everything) continue;
    finished = true;
    // Only the files of rows that are gone are removed, so a deletion that
    // never committed loses none.
    if (deletion.marker) removeAttachmentFiles(store, deletion.marker->attachmentIDs);
    removeDeletionMarker(store, deletion.name);
  }
  // The deletion's own removal of the graph cache may never have run.
  if (finished) store.removeGraphCache();
}

}  // namespace nuvaro::store
