// readStore: the wrapper every store read of a tool runs through, turning
// any store failure into the `unreadable` tool error after one log line.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <concepts>
#include <utility>

#include "platform/log/logger.h"
#include "retrieval/tools/tool_error.h"

namespace nuvaro::retrieval {

// The layer's logger (category "Retrieval"), made on first use and shared.
const platform::Logger& retrievalLogger();

// The unqualified name of a type ("SqlError" for nuvaro::platform::SqlError).
std::string typeName(const std::type_info& type);

// The name a log line gives for an error value: its type's name. An error
// type that wraps failures of other types (the host's embedding failure)
// gives the wrapped one's name in a `typeName` text member.
template <class Error>
std::string errorTypeName(const Error& error) {
  if constexpr (requires { { error.typeName } -> std::convertible_to<std::string>; }) {
    return error.typeName;
  } else {
    return typeName(typeid(error));
  }
}

// Writes "read failed <type>" at error level and gives the `unreadable` error.
ToolError readFailure(std::string_view errorType);

// Runs `read` (a function returning std::expected<T, E>) once and returns its
// value. Any failure is logged with the error's type name only, and becomes
// ToolError `unreadable`; no store error leaves in another form.
template <class Read>
auto readStore(Read&& read) -> std::expected<typename std::invoke_result_t<Read>::value_type, ToolError> {
  auto result = std::invoke(std::forward<Read>(read));
  if (!result) return std::unexpected(readFailure(errorTypeName(result.error())));
  return std::move(*result);
}

}  // namespace nuvaro::retrieval
