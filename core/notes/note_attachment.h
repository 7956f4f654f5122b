// Note attachments: the record of one attached file, the state of its text
// extraction, and the content-type vocabulary with its two tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/notes/note_owner.h"
#include "platform/text/raw_values.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"

namespace nuvaro::core {

// How far the extraction of an attachment's text has come; stored as its raw
// text. `completed`, `unsupported` and `failed` are final.
enum class AttachmentTextStatus { pending, completed, unsupported, failed };

inline constexpr platform::RawValueTable<AttachmentTextStatus, 4> kAttachmentTextStatusRawValues{{
    {AttachmentTextStatus::pending, "pending"},
    {AttachmentTextStatus::completed, "completed"},
    {AttachmentTextStatus::unsupported, "unsupported"},
    {AttachmentTextStatus::failed, "failed"},
}};

// "pending", "completed", "unsupported" or "failed".
std::string_view rawValue(AttachmentTextStatus status);

// The status whose raw text is exactly `text`; none for any other text.
std::optional<AttachmentTextStatus> attachmentTextStatusFromRawValue(std::string_view text);

// Content types (uniform type identifiers) and the tests on them. Every
// comparison is exact, letter case included.
struct AttachmentKind {
  AttachmentKind() = delete;

  static constexpr std::string_view pdf = "com.adobe.pdf";
  static constexpr std::string_view plainText = "public.plain-text";
  static constexpr std::string_view data = "public.data";  // content of any other kind
  static constexpr std::array<std::string_view, 5> imageTypes{
      "public.png", "public.jpeg", "public.heic", "public.tiff", "com.compuserve.gif"};

  // True for one of the five image types.
  static bool isImageType(std::string_view contentType);

  // True for PDF, plain text and the image types; false for "public.data"
  // and every other text.
  static bool supportsTextExtraction(std::string_view contentType);
};

// One attached file.
struct NoteAttachment {
  platform::UUID id;  // the store's copy of the file is named by it
  NoteOwner owner;
  std::string fileName;
  std::string contentType;
  std::int64_t byteSize = 0;
  platform::Date createdAt = 0;  // whole milliseconds when built by the store
  AttachmentTextStatus textStatus = AttachmentTextStatus::pending;

  // True when the content type is one of the image types.
  bool isImage() const { return AttachmentKind::isImageType(contentType); }

  // Field by field; texts by canonical equivalence.
  friend bool operator==(const NoteAttachment& a, const NoteAttachment& b);
};

}  // namespace nuvaro::core
