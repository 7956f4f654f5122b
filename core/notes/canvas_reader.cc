// Reading canvas JSON: the document, its nodes and its edges, each failure in
// the order the format fixes.
#include "core/notes/canvas_document.h"
#include "core/notes/canvas_json.h"
#include "platform/json/reader.h"
#include "platform/text/graphemes.h"

namespace nuvaro::core {
namespace {

using Json = nlohmann::json;

// The pointer refers into `object` and is valid only as long as that is. A key whose value is JSON
// null gives a non-null pointer, so callers can tell it from a missing key.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of another type looks the same as a missing key, so each caller decides whether that is
// a fault.
const std::string* stringMember(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A missing or non-string colour reads as no colour and does not fail the parse.
std::optional<CanvasColor> colorMember(const Json& object) {
  const std::string* text = stringMember(object, "color");
  return text ? canvasColorFromRawValue(*text) : std::nullopt;
}

// An absent key reads as an empty array; a present one must be an array of
// objects.
std::expected<const Json*, CanvasInvalidError> arrayOfObjects(const Json& document, std::string_view key) {
  const Json* value = member(document, key);
  if (!value) return nullptr;
  // An explicit null ends here as notJSON, since only a missing key counts as empty.
  if (!value->is_array()) return std::unexpected(CanvasInvalidError::notJSON);
  for (const Json& element : *value) {
    if (!element.is_object()) return std::unexpected(CanvasInvalidError::notJSON);
  }
  return value;
}

std::expected<CanvasContent, CanvasInvalidError> textContent(const Json& node) {
  // Stands in for a missing or non-object extension, so the lookups below need no null checks.
  static const Json kEmptyObject = Json::object();
  const Json* extension = member(node, "nuvaro");
  if (!extension || !extension->is_object()) extension = &kEmptyObject;

  CanvasTextContent content;
  // A shape that is not a string is ignored and the default stays, but a string that names no
  // shape is a fault.
  if (const std::string* shapeText = stringMember(*extension, "shape")) {
    const auto shape = canvasShapeFromRawValue(*shapeText);
    if (!shape) return std::unexpected(CanvasInvalidError::unknownType);
    content.shape = *shape;
  }
  // Stricter than the shape: once the key exists, null or a string fails as badNumber.
  if (extension->contains("fontSize")) {
    const auto fontSize = readCanvasNumber(member(*extension, "fontSize"));
    if (!fontSize) return std::unexpected(fontSize.error());
    content.fontSize = *fontSize;
  }
  // Read whatever the shape is; whether the two fit together is not decided here.
  if (const Json* path = member(*extension, "path")) {
    if (!path->is_array()) return std::unexpected(CanvasInvalidError::badNumber);
    for (const Json& pair : *path) {
      if (!pair.is_array() || pair.size() != 2) return std::unexpected(CanvasInvalidError::badNumber);
      const auto x = readCanvasNumber(&pair[0]);
      if (!x) return std::unexpected(x.error());
      const auto y = readCanvasNumber(&pair[1]);
      if (!y) return std::unexpected(y.error());
      content.path.push_back({*x, *y});
    }
  }
  if (const std::string* text = stringMember(node, "text")) content.text = *text;
  return content;
}

std::expected<CanvasContent, CanvasInvalidError> linkContent(const Json& node) {
  const std::string* url = stringMember(node, "url");
  if (!url) return std::unexpected(CanvasInvalidError::badLink);
  // A note prefix without a proper UUID after it is not refused at once, but falls through to the
  // session link test.
  if (const auto noteID = uuidAfterPrefix(*url, kCanvasNoteLinkPrefix)) return CanvasNoteContent{*noteID};
  // Anything else must be a session link that names a segment.
  auto link = SessionLink::parse(*url);
  if (!link || !link->segmentID) return std::unexpected(CanvasInvalidError::badLink);
  return CanvasSpeechContent{std::move(*link)};
}

// Chooses by the exact type text. A group without a label gets an empty one, while a file or link
// without a usable target is refused with badLink.
std::expected<CanvasContent, CanvasInvalidError> readContent(const Json& node) {
  const std::string* type = stringMember(node, "type");
  if (!type) return std::unexpected(CanvasInvalidError::unknownType);
  if (*type == "text") return textContent(node);
  if (*type == "group") {
    const std::string* label = stringMember(node, "label");
    return CanvasGroupContent{label ? *label : std::string()};
  }
  if (*type == "file") {
    const std::string* file = stringMember(node, "file");
    const auto id = file ? uuidAfterPrefix(*file, kCanvasAttachmentLinkPrefix) : std::nullopt;
    if (!id) return std::unexpected(CanvasInvalidError::badLink);
    return CanvasFileContent{*id};
  }
  if (*type == "link") return linkContent(node);
  return std::unexpected(CanvasInvalidError::unknownType);
}

}  // namespace

// The order of checks decides which fault is reported: id first, then the four numbers, then the
// content. A node with a bad width and an unknown type therefore fails with badNumber.
std::expected<CanvasNode, CanvasInvalidError> CanvasNode::parse(const Json& object) {
  const std::string* id = stringMember(object, "id");
  if (!id || id->empty()) return std::unexpected(CanvasInvalidError::notJSON);

  std::int64_t frame[4];
  // The order must match the frame initialiser below, which takes the numbers by position.
  const char* const keys[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto number = readCanvasNumber(member(object, keys[i]));
    if (!number) return std::unexpected(number.error());
    frame[i] = *number;
  }
  const auto color = colorMember(object);
  auto nodeContent = readContent(object);
  if (!nodeContent) return std::unexpected(nodeContent.error());
  return CanvasNode{*id, {frame[0], frame[1], frame[2], frame[3]}, color, std::move(*nodeContent)};
}

std::expected<CanvasEdge, CanvasInvalidError> CanvasEdge::parse(const Json& object) {
  const std::string* id = stringMember(object, "id");
  const std::string* from = stringMember(object, "fromNode");
  const std::string* to = stringMember(object, "toNode");
  if (!id || !from || !to) return std::unexpected(CanvasInvalidError::notJSON);
  const std::string* toEnd = stringMember(object, "toEnd");
  // Only the exact text "none" removes the arrow; a missing or non-string value leaves it on.
  const bool hasArrow = !(toEnd && *toEnd == "none");
  return CanvasEdge{*id, *from, *to, hasArrow, colorMember(object)};
}

std::expected<CanvasDocument, CanvasInvalidError> CanvasDocument::parse(std::string_view text) {
  // Tested before parsing, so overlong text is refused without building a JSON tree, even when it
  // is not JSON at all.
  if (platform::graphemeCountExceeds(text, maxCharacters)) return std::unexpected(CanvasInvalidError::tooLong);
  // Must outlive both loops below, because the array pointers refer into it.
  const auto json = platform::parseJsonObject(text);
  if (!json) return std::unexpected(CanvasInvalidError::notJSON);

  const auto nodeObjects = arrayOfObjects(*json, "nodes");
  if (!nodeObjects) return std::unexpected(nodeObjects.error());
  // Both arrays are checked before any node is read, so a malformed edge list is reported ahead of
  // a bad node.
  const auto edgeObjects = arrayOfObjects(*json, "edges");
  if (!edgeObjects) return std::unexpected(edgeObjects.error());

  CanvasDocument document;
  // The inner pointer is null when the key was absent, which leaves the list empty.
  if (*nodeObjects) {
    for (const Json& object : **nodeObjects) {
      auto node = CanvasNode::parse(object);
      if (!node) return std::unexpected(node.error());
      document.nodes.push_back(std::move(*node));
    }
  }
  if (*edgeObjects) {
    for (const Json& object : **edgeObjects) {
      auto edge = CanvasEdge::parse(object);
      if (!edge) return std::unexpected(edge.error());
      document.edges.push_back(std::move(*edge));
    }
  }
  // Runs last, once all nodes and edges are in place, since an edge can only be matched to its
  // nodes in the complete document.
  if (const auto valid = document.validate(); !valid) return std::unexpected(valid.error());
  return document;
}

}  // namespace nuvaro::core
