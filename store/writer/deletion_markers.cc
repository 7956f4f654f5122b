#include "store/writer/deletion_markers.h"

#include <unistd.h>

#include <span>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/files/folder_handle.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/log/logger.h"
#include "platform/uuid/uuid.h"
#include "store/writer/attachment_files.h"
#include "store/writer/pause_points.h"

namespace nuvaro::store {
namespace {

using platform::FileErrorKind;
using platform::FolderHandle;

const platform::Logger& markerLogger() {
  static const platform::Logger logger("Store");
  return logger;
}

constexpr std::string_view kMarkerSuffix = ".json";
// A marker lists at most a deletion step's attachments or what the data
// folder's deleted folders held; anything larger is no marker of ours.
constexpr std::size_t kMaxMarkerBytes = 64 * 1024 * 1024;

constexpr std::string_view kAttachmentsKind = "attachments";
constexpr std::string_view kEverythingKind = "everything";

// The settings row of a deletion's token: its key is this and the token.
constexpr std::string_view kCommitKeyPrefix = "deletion_committed_";

std::string commitKey(const DeletionMarker& marker) { return std::string(kCommitKeyPrefix) + marker.token; }

// An item as a compact array, [path] for a folder, [path, inode, bytes,
// changed] for anything else: a listing can hold every file of the store's
// attachments, so its text is written directly, not through a document.
std::optional<std::string> encodedItems(std::span<const MarkedItem> items) {
  std::string text = "[";
  for (const MarkedItem& item : items) {
    auto path = platform::writeJsonString(item.path, false);
    if (!path) return std::nullopt;
    if (text.size() > 1) text += ',';
    text += '[' + *path;
    if (!item.folder) {
      text += ',' + std::to_string(item.inode) + ',' + std::to_string(item.bytes) + ',' +
              std::to_string(item.changedAt);
    }
    text += ']';
  }
  return text + "]";
}

std::optional<MarkedItem> decodedItem(const nlohmann::json& json) {
  if (!json.is_array() || (json.size() != 1 && json.size() != 4)) return std::nullopt;
  auto path = platform::readString(json[0]);
  if (!path) return std::nullopt;
  MarkedItem item{std::move(*path), json.size() == 1, 0, 0, 0};
  if (item.folder) return item;
  auto inode = platform::readWholeNumber(json[1]);
  auto bytes = platform::readWholeNumber(json[2]);
  auto changed = platform::readWholeNumber(json[3]);
  if (!inode || !bytes || !changed) return std::nullopt;
  item.inode = *inode;
  item.bytes = *bytes;
  item.changedAt = *changed;
  return item;
}

// None when a name is not UTF-8 text, which JSON cannot hold.
std::optional<std::string> encoded(const DeletionMarker& marker) {
  if (marker.kind == DeletionMarker::Kind::attachments) {
    auto text = platform::writeJson(nlohmann::json{{"kind", kAttachmentsKind}, {"attachments", marker.attachmentIDs}});
    if (!text) return std::nullopt;
    return std::move(*text);
  }
  auto token = platform::writeJsonString(marker.token, false);
  auto items = encodedItems(marker.items);
  if (!token || !items) return std::nullopt;
  return R"({"kind":")" + std::string(kEverythingKind) + R"(","token":)" + *token + R"(,"items":)" + *items + "}";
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
  auto token = platform::requiredString(*json, "token");
  if (!token || !platform::UUID::parse(*token)) return std::nullopt;
  marker.token = std::move(*token);
  auto items = platform::requiredArray(*json, "items");
  if (!items) return std::nullopt;
  for (const auto& entry : **items) {
    auto item = decodedItem(entry);
    if (!item) return std::nullopt;
    marker.items.push_back(std::move(*item));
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
  // A marker that came back after a power loss would be checked again; it
  // removes nothing more, but would stay until then.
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

std::expected<void, platform::SqlError> markDeletionCommitted(platform::Connection& db, const DeletionMarker& marker) {
  return db.run("INSERT INTO settings (key, value) VALUES (?, '1')", commitKey(marker));
}

void finishEverythingMarker(Store& store, std::string_view name, const DeletionMarker& marker) {
  const std::string key = commitKey(marker);
  auto committed = store.read([&](platform::Connection& db) -> std::expected<bool, platform::SqlError> {
    auto row = db.prepare("SELECT EXISTS (SELECT 1 FROM settings WHERE key = ?)", key);
    if (!row) return std::unexpected(row.error());
    auto exists = row->fetchOne([](platform::Statement& statement) { return statement.int64(0); });
    if (!exists) return std::unexpected(exists.error());
    return exists->value_or(0) != 0;
  });
  if (!committed) {
    // Tried again by the next opening or pass; nothing is removed on a guess.
    markerLogger().error("unfinished deletion not checked: SqlError");
    return;
  }
  if (*committed) {
    removeMarkedItems(store, marker.items);
    // The deletion's own removal of the graph cache may never have run.
    store.removeGraphCache();
    auto cleared = store.write([&](platform::Connection& db) { return db.run("DELETE FROM settings WHERE key = ?", key); });
    if (!cleared) {
      markerLogger().error("unfinished deletion not cleared: SqlError");
      return;
    }
  }
  // From here the marker removes nothing more, whether or not it can be removed.
  store.pauseAt(PausePoint::deletionFinished);
  removeDeletionMarker(store, name);
}

void finishEverythingMarkers(Store& store) {
  for (const UnfinishedDeletion& deletion : unfinishedDeletions(store)) {
    if (deletion.marker && deletion.marker->kind == DeletionMarker::Kind::everything) {
      finishEverythingMarker(store, deletion.name, *deletion.marker);
    }
  }
}

void finishUnfinishedDeletions(Store& store) {
  bool finished = false;
  for (const UnfinishedDeletion& deletion : unfinishedDeletions(store)) {
    if (deletion.marker && deletion.marker->kind == DeletionMarker::Kind::everything) {
      finishEverythingMarker(store, deletion.name, *deletion.marker);
      continue;
    }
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
