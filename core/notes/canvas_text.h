// What search, previews and bookkeeping read from a canvas: its plain text and
// first line, the attachments it shows and the sessions it links to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/notes/session_link.h"
#include "core/notes/canvas_document.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// The readable text: group labels and the texts of text nodes that are not
// drawings, in reading order (top to bottom, then left to right, ties in
// document order), each trimmed of white space and line breaks, empty ones
// dropped, joined by a blank line. Empty when nothing is readable.
std::string plainText(const CanvasDocument& document);

// The first non-empty line of the plain text (CR LF does not split a line),
// or empty text.
std::string firstLine(const CanvasDocument& document);

// The attachment of every file node, in document order; repeats stay.
std::vector<platform::UUID> attachmentIDs(const CanvasDocument& document);

// The session link of every speech node, in document order; repeats stay.
std::vector<SessionLink> sessionLinks(const CanvasDocument& document);

// A group's label or the text of a text content that is no drawing,
// untrimmed; none for every other content.
std::optional<std::string> plainText(const CanvasContent& content);

}  // namespace nuvaro::core
