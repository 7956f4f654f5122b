// What crosses a connection: the shape of each method an interface declares,
// the messages that call them, and the replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuvaro::platform::ipc {

enum class ArgumentKind {
  text,          // UTF-8 text, inline in the header
  data,          // raw bytes, in the payload
  optionalData,  // raw bytes, or absent
};

struct MethodShape {
  std::string name;  // the selector
  std::vector<ArgumentKind> arguments;
  bool replies = false;  // false: one-way
};

// The methods one side exports; a peer that calls anything else, or with
// other argument kinds, is dropped.
struct Interface {
  std::vector<MethodShape> methods;

  // The method of `name`; nullptr when the interface does not declare it.
  const MethodShape* find(std::string_view name) const;
};

struct Argument {
  enum class Kind { absent, text, data };
  Kind kind = Kind::absent;
  std::string bytes;

  static Argument text(std::string value) { return {Kind::text, std::move(value)}; }
  static Argument data(std::string value) { return {Kind::data, std::move(value)}; }
  static Argument absent() { return {}; }
  bool operator==(const Argument&) const = default;
};

struct Message {
  std::string method;
  std::vector<Argument> arguments;
  bool operator==(const Message&) const = default;
};

// A reply of optional data and optional text; which are present is the
// method's reply rule, not the transport's.
struct Reply {
  std::optional<std::string> data;
  std::optional<std::string> text;
  bool operator==(const Reply&) const = default;
};

}  // namespace nuvaro::platform::ipc
