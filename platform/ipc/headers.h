// The header JSON of each frame kind and its strict reading: the hello, a
// call (method, sequence number, arguments) and a reply.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "platform/ipc/frame.h"
#include "platform/ipc/interface.h"

namespace nuvaro::platform::ipc {

// The first frame a client sends: whether it exports an interface back.
struct Hello {
  bool exportsInterface = false;
  bool operator==(const Hello&) const = default;
};

struct Call {
  Message message;
  std::optional<std::uint64_t> sequence;  // none for a one-way method
  bool operator==(const Call&) const = default;
};

struct ReplyFrame {
  std::uint64_t sequence = 0;
  Reply reply;
  bool operator==(const ReplyFrame&) const = default;
};

// Frames: header {"hello":{"exports":bool}}; {"call":name,"seq":n,"args":[
// {"text":t} | {"data":length} | null ]} with the data arguments' bytes one
// after another in the payload ("seq" left out for one-way methods);
// {"reply":n,"data":length,"text":t} with "data" and "text" each optional.
Frame encodeHello(const Hello& hello);
// Fails when a text is not valid UTF-8 or a part passes its cap. Data
// arguments move into the payload.
std::optional<Frame> encodeCall(Call call);
std::optional<Frame> encodeReply(const ReplyFrame& reply);

enum class HeaderError {
  malformed,        // not a JSON object of a known frame kind, a text not UTF-8, lengths that do not add up
  unknownMethod,    // a method the interface does not declare
  wrongArguments,   // argument count or kinds other than declared, or a sequence number against the method's reply rule
};

std::expected<Hello, HeaderError> decodeHello(const Frame& frame);

// A call of a method `interface` declares, with the declared argument kinds.
std::expected<Call, HeaderError> decodeCall(Frame frame, const Interface& interface);

// Either a call or a reply, as frames arrive after the hello. A payload that
// is one data argument or a reply's data moves into it.
std::expected<std::variant<Call, ReplyFrame>, HeaderError> decodeFrame(Frame frame, const Interface* exported);

}  // namespace nuvaro::platform::ipc
