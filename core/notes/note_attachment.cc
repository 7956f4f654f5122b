/*
 * Sorts content types into images and those that text can be extracted from, converts the text
 * status to and from raw text through one table, and compares attachment records.
 */
#include "core/notes/note_attachment.h"

#include <algorithm>

#include "platform/text/canonical_text.h"
#include "platform/text/normalization.h"

namespace nuvaro::core {

std::string_view rawValue(AttachmentTextStatus status) {
  return platform::rawValue(kAttachmentTextStatusRawValues, status);
}

std::optional<AttachmentTextStatus> attachmentTextStatusFromRawValue(std::string_view text) {
  return platform::caseForRawValue(kAttachmentTextStatusRawValues, text);
}

// The match is exact, so a different letter case counts as another type.
bool AttachmentKind::isImageType(std::string_view contentType) {
  return std::find(imageTypes.begin(), imageTypes.end(), contentType) != imageTypes.end();
}

// Builds on the image test, so a type added to `imageTypes` also becomes eligible for text
// extraction.
bool AttachmentKind::supportsTextExtraction(std::string_view contentType) {
  return contentType == pdf || contentType == plainText || isImageType(contentType);
}

bool operator==(const NoteAttachment& a, const NoteAttachment& b) {
  return a.id == b.id && a.owner == b.owner && platform::canonicallyEqual(a.fileName, b.fileName) &&
         platform::canonicallyEqual(a.contentType, b.contentType) && a.byteSize == b.byteSize && a.createdAt == b.createdAt &&
         a.textStatus == b.textStatus;
}

}  // namespace nuvaro::core
