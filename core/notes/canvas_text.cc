/*
 * Reads a canvas document without changing it. One overload decides per content what counts as
 * readable; the document overload sorts the nodes by position, collects those pieces and joins
 * them. The first line is cut from that finished text, so it follows the same order and trimming.
 * The attachment and session lists skip the sorting and walk the nodes as stored.
 */
#include "core/notes/canvas_text.h"

#include <algorithm>

#include "core/notes/note_text_rules.h"

namespace nuvaro::core {

std::optional<std::string> plainText(const CanvasContent& content) {
  if (const auto* group = std::get_if<CanvasGroupContent>(&content)) return group->label;
  if (const auto* text = std::get_if<CanvasTextContent>(&content)) {
    // A text content with the path shape yields none even when its text is not empty.
    if (text->shape != CanvasShape::path) return text->text;
  }
  return std::nullopt;
}

std::string plainText(const CanvasDocument& document) {
  // Sorting pointers leaves the const document untouched and copies no node; they point into
  // `document.nodes` and live only for this call.
  std::vector<const CanvasNode*> order;
  order.reserve(document.nodes.size());
  for (const CanvasNode& node : document.nodes) order.push_back(&node);
  // Stability keeps nodes with the same x and y in document order. Frames at (0,10), (5,0) and
  // (0,0) are read as (0,0), (5,0), (0,10).
  std::stable_sort(order.begin(), order.end(), [](const CanvasNode* a, const CanvasNode* b) {
    if (a->frame.y != b->frame.y) return a->frame.y < b->frame.y;
    return a->frame.x < b->frame.x;
  });

  std::string out;
  for (const CanvasNode* node : order) {
    const auto piece = plainText(node->content);
    if (!piece) continue;
    const std::string_view trimmed = trimmedWhiteSpaceAndLineBreaks(*piece);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += trimmed;
  }
  return out;
}

std::string firstLine(const CanvasDocument& document) {
  const std::string text = plainText(document);
  for (std::string_view line : splitAtLineFeedCharacters(text)) {
    if (!line.empty()) return std::string(line);
  }
  return {};
}

std::vector<platform::UUID> attachmentIDs(const CanvasDocument& document) {
  std::vector<platform::UUID> ids;
  for (const CanvasNode& node : document.nodes) {
    if (const auto* file = std::get_if<CanvasFileContent>(&node.content)) ids.push_back(file->attachmentID);
  }
  return ids;
}

std::vector<SessionLink> sessionLinks(const CanvasDocument& document) {
  std::vector<SessionLink> links;
  for (const CanvasNode& node : document.nodes) {
    if (const auto* speech = std::get_if<CanvasSpeechContent>(&node.content)) links.push_back(speech->link);
  }
  return links;
}

}  // namespace nuvaro::core
