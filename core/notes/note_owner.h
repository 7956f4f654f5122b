// NoteOwner: what an attachment or a stretch of note text belongs to, a note
// (by its UUID) or a recorded session (by its text id).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>

#include "platform/uuid/uuid.h"

namespace nuvaro::core {

class NoteOwner {
 public:
  enum class Case { note, session };

  static NoteOwner note(const platform::UUID& id) { return NoteOwner(id); }
  static NoteOwner session(std::string id) { return NoteOwner(std::move(id)); }

  Case which() const { return value_.index() == 0 ? Case::note : Case::session; }
  // The note's id; null for a session owner.
  const platform::UUID* noteID() const { return std::get_if<platform::UUID>(&value_); }
  // The session's id; null for a note owner.
  const std::string* sessionID() const { return std::get_if<std::string>(&value_); }

  // Same case with equal payloads (session ids by canonical equivalence); a
  // note never equals a session, even one named by that note's UUID text.
  friend bool operator==(const NoteOwner& a, const NoteOwner& b);

  // Agrees with equality.
  std::size_t hash() const;

 private:
  explicit NoteOwner(platform::UUID id) : value_(id) {}
  explicit NoteOwner(std::string id) : value_(std::move(id)) {}

  std::variant<platform::UUID, std::string> value_;
};

}  // namespace nuvaro::core

template <>
struct std::hash<nuvaro::core::NoteOwner> {
  std::size_t operator()(const nuvaro::core::NoteOwner& owner) const { return owner.hash(); }
};
