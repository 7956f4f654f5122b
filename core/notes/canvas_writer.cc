// Writing canvas documents as JSON text with the format's fixed member order.
#include <charconv>

#include "core/notes/canvas_document.h"
#include "core/notes/canvas_json.h"

namespace nuvaro::core {
namespace {

void appendInteger(std::string& out, std::int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 are enough and the
  // conversion has no failure to check. `to_chars` writes no terminating zero; `result.ptr` marks
  // the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// Appends `"key":` followed by the literal of `text`; false when the text is
// not valid UTF-8.
bool appendStringMember(std::string& out, std::string_view key, std::string_view text) {
  const auto literal = jsonStringLiteral(text);
  if (!literal) return false;
  // Each member brings its own leading comma. The caller must either have written a member already
  // or overwrite that comma, as the edge writer does. A refused text returns above this line,
  // leaving `out` unchanged.
  out += ",\"";
  out += key;
  out += "\":";
  out += *literal;
  return true;
}

void appendIntegerMember(std::string& out, std::string_view key, std::int64_t value) {
  out += ",\"";
  out += key;
  out += "\":";
  appendInteger(out, value);
}

// A missing color writes no member at all. The raw value goes between the quotes without escaping,
// so raw color texts must need none.
void appendColor(std::string& out, const std::optional<CanvasColor>& color) {
  if (!color) return;
  out += ",\"color\":\"";
  out += rawValue(*color);
  out += '"';
}

// The "nuvaro" object of a text node; nothing when it would be empty.
void appendExtension(std::string& out, const CanvasTextContent& text) {
  // Members are gathered apart from `out` so that an empty set leaves no trace there. A card with
  // font size 18 and no path gathers `,"fontSize":18`, which ends up as
  // `,"nuvaro":{"fontSize":18}`.
  std::string members;
  // Card is the implied shape and is left out; a card without font size and path therefore gets no
  // extension object.
  if (text.shape != CanvasShape::card) {
    members += ",\"shape\":\"";
    members += rawValue(text.shape);
    members += '"';
  }
  if (text.fontSize) appendIntegerMember(members, "fontSize", *text.fontSize);
  if (!text.path.empty()) {
    members += ",\"path\":[";
    for (std::size_t i = 0; i < text.path.size(); ++i) {
      if (i > 0) members += ',';
      members += '[';
      appendInteger(members, text.path[i].x);
      members += ',';
      appendInteger(members, text.path[i].y);
      members += ']';
    }
    members += ']';
  }
  if (members.empty()) return;
  members[0] = '{';  // the first member's comma opens the object
  out += ",\"nuvaro\":";
  out += members;
  out += '}';
}

std::string_view typeName(const CanvasContent& content) {
  if (std::holds_alternative<CanvasTextContent>(content)) return "text";
  if (std::holds_alternative<CanvasGroupContent>(content)) return "group";
  if (std::holds_alternative<CanvasFileContent>(content)) return "file";
  return "link";  // note and speech links
}

}  // namespace

// The id and type are written by hand to open the object, so the members after them can start with
// a comma. The order of the appends is the member order of the format; moving one changes the text
// of saved canvases.
std::expected<std::string, CanvasInvalidError> CanvasNode::jsonText() const {
  const auto idLiteral = jsonStringLiteral(id);
  if (!idLiteral) return std::unexpected(CanvasInvalidError::notJSON);
  std::string out = "{\"id\":" + *idLiteral + ",\"type\":\"" + std::string(typeName(content)) + '"';
  appendIntegerMember(out, "x", frame.x);
  appendIntegerMember(out, "y", frame.y);
  appendIntegerMember(out, "width", frame.width);
  appendIntegerMember(out, "height", frame.height);
  appendColor(out, color);

  // A failed member does not stop the writing at once. The flag is checked after the branches, and
  // the partial text is dropped with the local `out`.
  bool written = true;
  if (const auto* text = std::get_if<CanvasTextContent>(&content)) {
    written = appendStringMember(out, "text", text->text);
    appendExtension(out, *text);
  } else if (const auto* group = std::get_if<CanvasGroupContent>(&content)) {
    // An empty label is omitted, not written as an empty string.
    if (!group->label.empty()) written = appendStringMember(out, "label", group->label);
  } else if (const auto* file = std::get_if<CanvasFileContent>(&content)) {
    // Attachment and note links are placed between the quotes as they are, while the session link
    // below goes through the literal builder, which may refuse it.
    out += ",\"file\":\"" + canvasAttachmentLink(file->attachmentID) + '"';
  } else if (const auto* note = std::get_if<CanvasNoteContent>(&content)) {
    out += ",\"url\":\"" + canvasNoteLink(note->noteID) + '"';
  } else if (const auto* speech = std::get_if<CanvasSpeechContent>(&content)) {
    written = appendStringMember(out, "url", speech->link.urlText());
  }
  if (!written) return std::unexpected(CanvasInvalidError::notJSON);
  out += '}';
  return out;
}

std::expected<std::string, CanvasInvalidError> CanvasEdge::jsonText() const {
  std::string out;
  // `out` starts empty, so the comma of the "id" member lands at index 0, where it is later
  // replaced by the brace. "id" must stay a member that is always written, and the first one.
  if (!appendStringMember(out, "id", id) || !appendStringMember(out, "fromNode", from) ||
      !appendStringMember(out, "toNode", to)) {
    return std::unexpected(CanvasInvalidError::notJSON);
  }
  out[0] = '{';  // the first member's comma opens the object
  // An arrow at the target end is implied; only its absence is written.
  if (!hasArrow) out += ",\"toEnd\":\"none\"";
  appendColor(out, color);
  out += '}';
  return out;
}

// A document without nodes and edges gives `{"nodes":[],"edges":[]}`. One node or edge that cannot
// be written fails the whole text. Validation calls this method to measure the length, so calling
// validation from here would recurse without end.
std::expected<std::string, CanvasInvalidError> CanvasDocument::serialize() const {
  std::string out = "{\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto node = nodes[i].jsonText();
    if (!node) return std::unexpected(node.error());
    if (i > 0) out += ',';
    out += *node;
  }
  out += "],\"edges\":[";
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const auto edge = edges[i].jsonText();
    if (!edge) return std::unexpected(edge.error());
    if (i > 0) out += ',';
    out += *edge;
  }
  out += "]}";
  return out;
}

}  // namespace nuvaro::core
