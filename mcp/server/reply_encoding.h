// The one way this server turns a JSON value into text for a client: compact,
// keys sorted at every depth, "/" left unescaped, always valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvaro::mcp {

// `value` as one line of compact JSON with sorted keys and "/" written as is.
// Texts and keys that are not valid UTF-8 (a damaged database row) are
// written with each ill-formed sequence replaced by U+FFFD, and a non-finite
// number as null, so that a reply always serialises. "{}" is the last resort
// and is not reached.
std::string encodeReply(const nlohmann::json& value);

// A request's id as its reply writes it. JSON-RPC copies the id unchanged,
// so a number whose text the parsed tree does not keep (1.0, 1e2, -0, an
// integer beyond 64 bits, 1e400) goes back as the client wrote it.
class ReplyID {
 public:
  // The id as encodeReply writes it.
  ReplyID(const nlohmann::json& id);  // NOLINT(google-explicit-constructor): every JSON id is one

  // The id `id` of the request line `line`, with a number kept as written.
  // None for an id that cannot go back as it came: an array or object
  // holding a number beyond a double, which the tree holds only as an
  // infinity.
  static std::optional<ReplyID> ofRequest(const nlohmann::json& id, std::string_view line);

  // The JSON text of the id.
  const std::string& text() const { return text_; }

 private:
  explicit ReplyID(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace nuvaro::mcp
