/*
 * Turns hellos, calls and replies into frames of a JSON header plus a raw payload, and reads them
 * back strictly. Encoding keeps texts in the header and joins data bytes in the payload, with only
 * their lengths in the header. Decoding parses the header first, then picks the reader by the key
 * it finds, and the lengths must use up the payload exactly. A call is also checked against the
 * declared shape of its method, so handlers can index its arguments by position. Failures come
 * back as values: an empty optional when encoding, a HeaderError when decoding.
 */
#include "platform/ipc/headers.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace nuvaro::platform::ipc {
namespace {

using Json = nlohmann::json;

// Sorted keys give equal headers the same text. Empty when the writer refuses the value, which the
// encoders of calls and replies pass on to their callers.
std::optional<std::string> headerText(const Json& header) {
  auto text = writeJson(header, JsonWriteOptions{.sortedKeys = true, .escapeSlashes = false});
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A length or sequence number: a JSON integer of at least zero.
std::optional<std::uint64_t> readLength(const Json& value) {
  // The unsigned case comes first because is_number_integer also holds for unsigned values, and
  // one of 2^63 or more would turn negative as an int64_t and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
  return std::nullopt;
}

// Needs a header that has "call", since `name` is dereferenced unchecked; both callers test for it
// first. May move the payload out of `frame`, so the frame's payload must not be used afterwards.
std::expected<Call, HeaderError> readCall(const Json& header, Frame& frame, const Interface& interface) {
  const auto name = header.find("call");
  const auto arguments = header.find("args");
  if (!name->is_string() || arguments == header.end() || !arguments->is_array()) {
    return std::unexpected(HeaderError::malformed);
  }
  const MethodShape* shape = interface.find(name->get_ref<const std::string&>());
  if (!shape) return std::unexpected(HeaderError::unknownMethod);
  Call call;
  call.message.method = shape->name;
  const auto sequence = header.find("seq");
  if (sequence != header.end()) {
    auto value = readLength(*sequence);
    if (!value) return std::unexpected(HeaderError::malformed);
    call.sequence = *value;
  }
  // A sequence number must be there exactly when the method replies: without one a reply could not
  // be matched to its call, and with one on a one-way method the caller would wait for nothing.
  if (call.sequence.has_value() != shape->replies) return std::unexpected(HeaderError::wrongArguments);
  if (arguments->size() != shape->arguments.size()) return std::unexpected(HeaderError::wrongArguments);

  // Taken once up front, because moving the payload into an argument below leaves the frame's own
  // string unusable for the size checks that follow.
  const std::size_t payloadSize = frame.payload.size();
  std::size_t offset = 0;
  for (std::size_t i = 0; i < arguments->size(); ++i) {
    const Json& argument = (*arguments)[i];
    const ArgumentKind kind = shape->arguments[i];
    if (argument.is_null()) {
      // Null stands for an absent argument and takes no payload bytes, so `offset` stays where it
      // is.
      if (kind != ArgumentKind::optionalData) return std::unexpected(HeaderError::wrongArguments);
      call.message.arguments.push_back(Argument::absent());
      continue;
    }
    // Exactly one key, so an argument cannot claim to be both text and data.
    if (!argument.is_object() || argument.size() != 1) return std::unexpected(HeaderError::malformed);
    if (const auto text = argument.find("text"); text != argument.end()) {
      if (kind != ArgumentKind::text) return std::unexpected(HeaderError::wrongArguments);
      if (!text->is_string()) return std::unexpected(HeaderError::malformed);
      call.message.arguments.push_back(Argument::text(text->get<std::string>()));
    } else if (const auto data = argument.find("data"); data != argument.end()) {
      // Both data and optionalData accept bytes; only a text argument refuses them.
      if (kind == ArgumentKind::text) return std::unexpected(HeaderError::wrongArguments);
      const auto length = readLength(*data);
      // `offset` never passes `payloadSize`, so the subtraction cannot wrap, whereas adding a huge
      // length to `offset` could. With a 10-byte payload and lengths 4 and 6, the checks are 4 <=
      // 10, then 6 <= 6, and `offset` ends at 10; a second length of 7 is malformed.
      if (!length || *length > payloadSize - offset) return std::unexpected(HeaderError::malformed);
      // Handled apart so that an empty argument never reaches the move below, which an empty
      // payload would otherwise match.
      if (*length == 0) {
        call.message.arguments.push_back(Argument::data({}));
      } else if (*length == payloadSize) {
        call.message.arguments.push_back(Argument::data(std::move(frame.payload)));  // all of it: no copy
      } else {
        call.message.arguments.push_back(Argument::data(frame.payload.substr(offset, *length)));
      }
      offset += *length;
    } else {
      return std::unexpected(HeaderError::malformed);
    }
  }
  // Bytes that no argument claims are an error too, so the header accounts for the whole payload.
  if (offset != payloadSize) return std::unexpected(HeaderError::malformed);
  return call;
}

// Needs a header that has "reply", which decodeFrame checks. Whether the sequence number belongs
// to a waiting call is not decided here.
std::expected<ReplyFrame, HeaderError> readReply(const Json& header, Frame& frame) {
  ReplyFrame reply;
  const auto sequence = readLength(*header.find("reply"));
  if (!sequence) return std::unexpected(HeaderError::malformed);
  reply.sequence = *sequence;
  if (const auto data = header.find("data"); data != header.end()) {
    const auto length = readLength(*data);
    // A reply has at most one data part, so its length must equal the whole payload. A length of 0
    // with an empty payload gives present but empty data, unlike a header without "data".
    if (!length || *length != frame.payload.size()) return std::unexpected(HeaderError::malformed);
    reply.reply.data = std::move(frame.payload);
  } else if (!frame.payload.empty()) {
    return std::unexpected(HeaderError::malformed);
  }
  if (const auto text = header.find("text"); text != header.end()) {
    if (!text->is_string()) return std::unexpected(HeaderError::malformed);
    reply.reply.text = text->get<std::string>();
  }
  return reply;
}

std::expected<Json, HeaderError> parseHeader(const Frame& frame) {
  auto header = parseJsonObject(frame.header);  // refuses invalid UTF-8 and NUL bytes
  if (!header) return std::unexpected(HeaderError::malformed);
  return std::move(*header);
}

}  // namespace

// A linear search where the first match wins. The pointer goes into `methods` and holds only while
// that vector is unchanged.
const MethodShape* Interface::find(std::string_view name) const {
  for (const auto& method : methods) {
    if (method.name == name) return &method;
  }
  return nullptr;
}

Frame encodeHello(const Hello& hello) {
  // Dereferenced without a check because the header holds nothing but fixed keys and a boolean, so
  // there is no text that could be invalid UTF-8.
  return Frame{*headerText(Json{{"hello", Json{{"exports", hello.exportsInterface}}}}), {}};
}

std::optional<Frame> encodeCall(Call call) {
  Json header{{"call", call.message.method}};
  if (call.sequence) header["seq"] = *call.sequence;
  Json arguments = Json::array();
  std::string payload;
  // Data is joined in argument order, the order in which readCall cuts it up again. Data "ab",
  // text "x", data "cde" gives the payload "abcde" and the lengths 2 and 3.
  for (auto& argument : call.message.arguments) {
    switch (argument.kind) {
      case Argument::Kind::absent: arguments.push_back(nullptr); break;
      case Argument::Kind::text: arguments.push_back(Json{{"text", argument.bytes}}); break;
      case Argument::Kind::data:
        // The length is recorded before the bytes are moved away below. The first non-empty data
        // is moved rather than copied; later ones are appended.
        arguments.push_back(Json{{"data", argument.bytes.size()}});
        if (payload.empty()) {
          payload = std::move(argument.bytes);
        } else {
          payload += argument.bytes;
        }
        break;
    }
  }
  header["args"] = std::move(arguments);
  auto text = headerText(header);
  if (!text || text->size() > kMaxHeaderBytes || payload.size() > kMaxPayloadBytes) return std::nullopt;
  return Frame{std::move(*text), std::move(payload)};
}

std::optional<Frame> encodeReply(const ReplyFrame& reply) {
  Json header{{"reply", reply.sequence}};
  // Written even for empty data, as 0, so the other end can tell it from a reply without data.
  if (reply.reply.data) header["data"] = reply.reply.data->size();
  if (reply.reply.text) header["text"] = *reply.reply.text;
  auto text = headerText(header);
  const std::size_t payloadSize = reply.reply.data ? reply.reply.data->size() : 0;
  if (!text || text->size() > kMaxHeaderBytes || payloadSize > kMaxPayloadBytes) return std::nullopt;
  return Frame{std::move(*text), reply.reply.data.value_or(std::string())};
}

std::expected<Hello, HeaderError> decodeHello(const Frame& frame) {
  auto header = parseHeader(frame);
  if (!header) return std::unexpected(header.error());
  const auto hello = header->find("hello");
  // The end check must come before the dereference. A hello carries no payload, so leftover bytes
  // make it malformed.
  if (hello == header->end() || !hello->is_object() || !frame.payload.empty()) return std::unexpected(HeaderError::malformed);
  const auto exports = hello->find("exports");
  if (exports == hello->end() || !exports->is_boolean()) return std::unexpected(HeaderError::malformed);
  return Hello{exports->get<bool>()};
}

std::expected<Call, HeaderError> decodeCall(Frame frame, const Interface& interface) {
  auto header = parseHeader(frame);
  if (!header) return std::unexpected(header.error());
  if (!header->contains("call")) return std::unexpected(HeaderError::malformed);
  return readCall(*header, frame, interface);
}

// Tries "call" before "reply", so a header with both is read as a call. With a null `exported`
// this side offers no methods: calls fail with unknownMethod, while replies are still read.
std::expected<std::variant<Call, ReplyFrame>, HeaderError> decodeFrame(Frame frame, const Interface* exported) {
  auto header = parseHeader(frame);
  if (!header) return std::unexpected(header.error());
  if (header->contains("call")) {
    if (!exported) return std::unexpected(HeaderError::unknownMethod);
    auto call = readCall(*header, frame, *exported);
    if (!call) return std::unexpected(call.error());
    return std::move(*call);
  }
  if (header->contains("reply")) {
    auto reply = readReply(*header, frame);
    if (!reply) return std::unexpected(reply.error());
    return std::move(*reply);
  }
  return std::unexpected(HeaderError::malformed);
}

}  // namespace nuvaro::platform::ipc
