// A call of one of the in-app assistant's ten tools, read from the tool name
// and the arguments text the model wrote, with the in-app defaults filled in.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "retrieval/tools/conversation_arguments.h"
#include "retrieval/tools/note_records.h"
#include "retrieval/tools/tool_error.h"

namespace nuvaro::retrieval {

// The longest arguments text read, in characters.
inline constexpr std::size_t kToolArgumentsCharacterLimit = 4000;

struct ToolInvocation {
  // getContext's three integers; `number` is the host's number of a statement
  // it showed in an earlier result.
  struct Context {
    std::int64_t number = 0;
    std::int64_t before = 0;
    std::int64_t after = 0;
    bool operator==(const Context&) const = default;
  };

  // One case per tool, in this order: search, getContext, getSession,
  // listSessions, listActionItems, listEvents, count, searchNotes, getNote,
  // getAttachmentText.
  using Value = std::variant<SearchArguments, Context, SessionArguments, SessionListArguments, ActionItemArguments,
                             EventArguments, CountArguments, NoteSearchArguments, NoteArguments, AttachmentTextArguments>;

  Value value;

  // The call of tool `name` (a catalog name, letter case counted) with the
  // JSON object `arguments`. Fails with ToolError `arguments` for a text over
  // 4000 characters, one that is not a JSON object, or a value of the wrong
  // type or form, an unknown choice or a missing required argument; with
  // `unknownTool` for any other name (the arguments are read first).
  static std::expected<ToolInvocation, ToolError> parse(std::string_view name, std::string_view arguments);

  bool operator==(const ToolInvocation&) const = default;
};

}  // namespace nuvaro::retrieval
