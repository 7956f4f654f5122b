// Note folders, and NoteCollection: which notes a notes-library list shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// A folder of notes, identified by `id`.
struct NoteFolder {
  platform::UUID id;
  std::string name;
  std::int64_t noteCount = 0;
  std::optional<std::string> createdBy;  // none: made by the user; "organizer": by the notes organizer

  friend bool operator==(const NoteFolder& a, const NoteFolder& b);
};

// The notes filed in no folder, or the notes of one folder.
class NoteCollection {
 public:
  enum class Case { unfiled, folder };

  static NoteCollection unfiled() { return NoteCollection(std::nullopt); }
  static NoteCollection folder(const platform::UUID& id) { return NoteCollection(id); }

  Case which() const { return folderID_ ? Case::folder : Case::unfiled; }
  // The folder's id; none for `unfiled`.
  const std::optional<platform::UUID>& folderID() const { return folderID_; }

  bool operator==(const NoteCollection&) const = default;
  // Agrees with equality.
  std::size_t hash() const;

 private:
  explicit NoteCollection(std::optional<platform::UUID> folderID) : folderID_(folderID) {}

  std::optional<platform::UUID> folderID_;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::NoteCollection> {
  std::size_t operator()(const nuvaro::core::NoteCollection& collection) const { return collection.hash(); }
};
