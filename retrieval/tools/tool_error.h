// ToolError: the one failure of the read-tool layer, a kind and its fixed
// Japanese message.
#pragma once

#include <string>
#include <string_view>

namespace nuvaro::retrieval {

struct ToolError {
  // What went wrong; callers that show texts of their own branch on it.
  enum class Kind {
    period,            // a period text the resolver cannot read
    notFound,          // an id that names nothing in the scope
    cursor,            // a cursor that does not decode or belongs elsewhere
    countNeedsPeriod,  // a count of short words only, without a period
    terms,             // too many search words, or one too long
    unreadable,        // a store read failed
    arguments,         // arguments of the wrong name, type or size
    unknownTool,       // a tool name that names no tool
  };

  Kind kind = Kind::unreadable;
  std::string message;  // the kind's fixed text (toolErrorMessage)

  bool operator==(const ToolError&) const = default;
};

// The fixed message of `kind`; never built with values, one per kind.
std::string_view toolErrorMessage(ToolError::Kind kind);

// The error of `kind` with its fixed message.
ToolError toolError(ToolError::Kind kind);

}  // namespace nuvaro::retrieval
