/*
 * Turns a file or a block of bytes into a stored attachment in stages: write a staging copy,
 * measure and type that copy, rename it to the attachment's id, then commit the row. Both entry
 * points differ only in how the staging file is filled and meet in finishAttachmentIntake. Until
 * that call the filling step cleans up after itself; from then on its `failed` helper does. The
 * row comes last, so a committed row refers to a file that is already under its final name.
 */
#include "store/writer/attachment_intake.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <utility>
#include <vector>

#include "core/notes/note_text_rules.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/unicode_properties.h"
#include "platform/text/utf8.h"

namespace nuvaro::store {
namespace {

using platform::FolderHandle;
using platform::UniqueFd;
using Reason = AttachmentRejectedError::Reason;

AttachmentRejectedError rejected(Reason reason) { return AttachmentRejectedError{reason}; }

// Matches when `bytes` stand exactly `offset` bytes into the sample. The table gives each length
// explicitly because the TIFF patterns contain a zero byte, which would otherwise end the string
// early.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  std::string_view contentType;
};

// Checked in order; the first that the sample holds wins.
constexpr std::array<Signature, 9> kSignatures{{
    {0, std::string_view("%PDF", 4), "com.adobe.pdf"},
    {0, std::string_view("\x89PNG", 4), "public.png"},
    {0, std::string_view("\xFF\xD8\xFF", 3), "public.jpeg"},
    {0, std::string_view("GIF8", 4), "com.compuserve.gif"},
    {0, std::string_view("II*\0", 4), "public.tiff"},
    {0, std::string_view("MM\0*", 4), "public.tiff"},
    {4, std::string_view("ftypheic", 8), "public.heic"},
    {4, std::string_view("ftypheix", 8), "public.heic"},
    {4, std::string_view("ftypmif1", 8), "public.heic"},
}};

// Text: not empty, no zero byte, and UTF-8 once up to three bytes of a
// character cut at the end are left off.
bool isTextSample(std::string_view sample) {
  // A zero byte marks the sample as binary even though it is valid UTF-8.
  if (sample.empty() || sample.find('\0') != std::string_view::npos) return false;
  // A 65536-byte sample may end in the first two bytes of a three-byte character: cuts of 0 and 1
  // fail, and a cut of 2 leaves valid text. The cut stays below the sample size, so a lone broken
  // byte is never reduced to an empty string that would pass.
  for (std::size_t cut = 0; cut <= 3 && cut < sample.size(); ++cut) {
    if (platform::isValidUtf8(sample.substr(0, sample.size() - cut))) return true;
  }
  return false;
}

// Signatures go before the text test because a short PDF or GIF header can itself be valid text.
// The size check keeps substr in range: a pattern of 8 bytes at offset 4 needs at least 12 bytes.
std::string contentTypeOfSample(std::string_view sample) {
  for (const Signature& signature : kSignatures) {
    if (sample.size() >= signature.offset + signature.bytes.size() &&
        sample.substr(signature.offset, signature.bytes.size()) == signature.bytes) {
      return std::string(signature.contentType);
    }
  }
  return std::string(isTextSample(sample) ? core::AttachmentKind::plainText : core::AttachmentKind::data);
}

// The real path of an open descriptor, at most 1024 bytes, invalid UTF-8 replaced.
std::optional<std::string> descriptorPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buffer[1024];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink cuts a long path without an error and adds no terminating zero. A result that fills
  // the buffer may therefore be incomplete and counts as a failure, and the length is passed on
  // explicitly.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::nullopt;
  return platform::replacingInvalidUtf8(std::string_view(buffer, static_cast<std::size_t>(length)));
}

// Falls back to a purely textual cleanup when the path cannot be resolved. Invalid UTF-8 is
// replaced as in descriptorPath, so both sides of the comparison have the same form.
std::string folderRealPath(const std::filesystem::path& folder) {
  if (char* resolved = ::realpath(folder.c_str(), nullptr)) {
    std::string path(resolved);
    ::free(resolved);
    return platform::replacingInvalidUtf8(path);
  }
  return platform::replacingInvalidUtf8(folder.lexically_normal().string());
}

bool liesInside(const std::string& file, const std::string& folder) {
  const std::string lowerFile = platform::lowercased(file);
  std::string lowerFolder = platform::lowercased(folder);
  if (lowerFile == lowerFolder) return true;
  // The closing slash stops a sibling from matching: "/home/a/data2/x" starts with "/home/a/data"
  // but not with "/home/a/data/".
  if (!lowerFolder.ends_with('/')) lowerFolder += '/';
  return lowerFile.starts_with(lowerFolder);
}

// A short write, such as 4096 of 65536 bytes on a full disk, counts as a failure; the caller gives
// up the copy instead of continuing it.
bool writeAll(int fd, const char* bytes, std::size_t count) {
  const ssize_t written = ::write(fd, bytes, count);
  return written >= 0 && static_cast<std::size_t>(written) == count;
}

// Removes what an intake left (failures ignored; the stray sweep catches them).
// The staged copy's size, read with fstat on the opened file itself: a size
// that cannot be read fails the intake rather than being stored as 0.
std::expected<std::uint64_t, platform::FileError> stagedFileSize(const AttachmentStaging& staging) {
  auto file = staging.folder.openFile(staging.name, O_RDONLY);
  if (!file) return std::unexpected(file.error());
  struct stat info {};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(platform::fileErrorFromErrno(errno));
  return static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
}

// The copy may be under either name, depending on whether the move has happened, so both are tried
// and a missing one is ignored.
void discardFiles(const AttachmentStaging& staging, const platform::UUID& id) {
  (void)staging.folder.removeFile(staging.name);
  (void)staging.folder.removeFile(id.text());
}

// The cleaned name from the name's characters: one space per character of
// control characters only, U+FF0F for "/".
std::string replacedCharacters(std::string_view name) {
  std::string out;
  // Works on whole user-visible characters, so a CR LF pair, which Unicode treats as one, becomes
  // a single space: "a\r\nb" gives "a b".
  for (std::string_view character : platform::graphemes(name)) {
    bool onlyControls = true;
    for (char32_t scalar : platform::scalars(character)) onlyControls = onlyControls && platform::isControl(scalar);
    if (onlyControls) {
      out += ' ';
      continue;
    }
    // Going byte by byte is enough here, because the byte of "/" never occurs inside a longer
    // UTF-8 sequence. A combining mark attached to the slash is kept.
    for (char c : character) {
      if (c == '/') {
        out += "\xEF\xBC\x8F";  // U+FF0F FULLWIDTH SOLIDUS
      } else {
        out += c;
      }
    }
  }
  return out;
}

}  // namespace

std::string sanitizedAttachmentFileName(std::string_view name) {
  // Replacing comes before trimming, so control characters at the ends turn into spaces and fall
  // away: "\nplan\n" gives "plan", and a name of control characters alone ends up as "attachment".
  // `trimmed` points into this string, which must outlive it.
  const std::string replaced = replacedCharacters(name);
  const std::string_view trimmed = core::trimmedSpacesAndTabs(replaced);
  if (trimmed.empty()) return "attachment";
  return std::string(platform::graphemePrefix(trimmed, kAttachmentNameLimit));
}

std::string sniffAttachment(const FolderHandle& folder, std::string_view name) {
  // O_NONBLOCK keeps the open from waiting if the name is a pipe without a writer.
  auto fd = folder.openFile(name, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::string(core::AttachmentKind::data);
  std::string sample(kAttachmentChunkBytes, '\0');
  std::size_t filled = 0;
  // A read may return fewer bytes than asked for, so the loop goes on until the sample is full or
  // the file ends.
  while (filled < sample.size()) {
    const ssize_t count = ::read(fd->get(), sample.data() + filled, sample.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      filled = 0;  // a failed read counts as no bytes
      break;
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  // Drops the unused zero bytes; left in, they would make a short text file look binary. After a
  // failed read the sample is empty and the type becomes plain data.
  sample.resize(filled);
  return contentTypeOfSample(sample);
}

std::expected<void, AttachmentRejectedError> copyAttachmentFile(const std::filesystem::path& source,
                                                                const AttachmentStaging& staging,
                                                                const std::filesystem::path& dataFolder) {
  // Everything below examines this open descriptor, not the path again, so the checks and the copy
  // concern the same file even if the path is changed meanwhile. O_NOFOLLOW covers only the last
  // component; links in parent folders are resolved by descriptorPath before the location is
  // compared.
  UniqueFd input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // ELOOP is how open reports that O_NOFOLLOW met a link.
  if (!input) return std::unexpected(rejected(errno == ELOOP ? Reason::link : Reason::unreadable));
  struct stat info {};
  if (::fstat(input.get(), &info) != 0) return std::unexpected(rejected(Reason::unreadable));
  if (!S_ISREG(info.st_mode)) return std::unexpected(rejected(Reason::notAFile));
  auto realPath = descriptorPath(input.get());
  if (!realPath) return std::unexpected(rejected(Reason::unreadable));
  if (liesInside(*realPath, folderRealPath(dataFolder))) return std::unexpected(rejected(Reason::insideNuvaroData));
  if (info.st_size > kAttachmentByteLimit) return std::unexpected(rejected(Reason::tooLarge));

  // Returns directly on failure without removing anything: with O_EXCL, a file already under this
  // name was not made by this call.
  auto output = staging.folder.openFile(staging.name, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!output) return std::unexpected(rejected(Reason::unreadable));
  auto fail = [&](Reason reason) -> std::expected<void, AttachmentRejectedError> {
    (void)staging.folder.removeFile(staging.name);
    return std::unexpected(rejected(reason));
  };
  std::vector<char> buffer(kAttachmentChunkBytes);
  std::int64_t total = 0;
  while (true) {
    const ssize_t count = ::read(input.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return fail(Reason::unreadable);
    if (count == 0) break;
    total += count;
    // The size check above saw one moment only, and the source may grow while it is read. The
    // total is tested before the piece is written, so exactly 52428800 bytes pass and the staged
    // copy never exceeds that.
    if (total > kAttachmentByteLimit) return fail(Reason::tooLarge);
    if (!writeAll(output->get(), buffer.data(), static_cast<std::size_t>(count))) return fail(Reason::unreadable);
  }
  // Closing can report a write error that came late, so its result is checked. release() gives up
  // ownership first, which keeps UniqueFd from closing the descriptor a second time.
  if (::close(output->release()) != 0) return fail(Reason::unreadable);
  return {};
}

std::expected<core::NoteAttachment, AttachmentIntakeError> finishAttachmentIntake(
    Store& store, const AttachmentStaging& staging, const platform::UUID& id, std::string_view sourceName,
    const core::NoteOwner& owner, platform::Date at, const AttachmentRowWrite& write) {
  const std::string destination = id.text();
  auto failed = [&](AttachmentIntakeError error) -> std::expected<core::NoteAttachment, AttachmentIntakeError> {
    discardFiles(staging, id);
    return std::unexpected(std::move(error));
  };

  // Size and type are taken from the staged copy, not the source, so the row describes the bytes
  // that were stored. Both use the staging name and must come before the move.
  auto size = stagedFileSize(staging);
  if (!size) return failed(AttachmentWriteError(size.error()));
  const std::string contentType = sniffAttachment(staging.folder, staging.name);
  // Never replaces a file that has the destination's name.
  if (auto moved = staging.folder.moveWithoutReplacing(staging.name, staging.folder, destination); !moved) {
    return failed(AttachmentWriteError(moved.error()));
  }
  // Comes after the move, so a date that cannot be stored still has a file to clean up, which
  // `failed` does.
  auto milliseconds = platform::millisecondsSince1970(at);
  if (!milliseconds) return failed(AttachmentWriteError(AttachmentWriteErrorKind::invalidDate));

  // The time is rebuilt from whole milliseconds, so the returned attachment matches what the row
  // can hold. The text status set here decides whether insertAttachment queues a text job.
  core::NoteAttachment attachment{
      .id = id,
      .owner = owner,
      .fileName = sanitizedAttachmentFileName(sourceName),
      .contentType = contentType,
      .byteSize = static_cast<std::int64_t>(*size),
      .createdAt = platform::dateFromMillisecondsSince1970(*milliseconds),
      .textStatus = core::AttachmentKind::supportsTextExtraction(contentType) ? core::AttachmentTextStatus::pending
                                                                             : core::AttachmentTextStatus::unsupported,
  };
  // If the process stops before this commits, the file remains without a row, and
  // sweepStrayAttachmentFiles removes it once it is old enough.
  auto stored = store.write([&](platform::Connection& db) { return write(db, attachment); });
  if (!stored) return failed(stored.error());
  return attachment;
}

std::expected<core::NoteAttachment, AttachmentIntakeError> addAttachmentFromFile(Store& store,
                                                                                const std::filesystem::path& source,
                                                                                const core::NoteOwner& owner,
                                                                                platform::Date at) {
  const platform::UUID id = platform::UUID::random();
  auto staging = makeAttachmentStagingURL(store);
  if (!staging) return std::unexpected(AttachmentWriteError(staging.error()));
  // Needs no cleanup here, since copyAttachmentFile removes its own partial copy.
  if (auto copied = copyAttachmentFile(source, *staging, store.directory()); !copied) {
    return std::unexpected(copied.error());
  }
  return finishAttachmentIntake(store, *staging, id, source.filename().string(), owner, at);
}

std::expected<core::NoteAttachment, AttachmentIntakeError> addAttachmentFromData(Store& store, std::string_view bytes,
                                                                                std::string_view name,
                                                                                const core::NoteOwner& owner,
                                                                                platform::Date at) {
  if (static_cast<std::int64_t>(bytes.size()) > kAttachmentByteLimit) {
    return std::unexpected(rejected(Reason::tooLarge));
  }
  auto staging = makeAttachmentStagingURL(store);
  if (!staging) return std::unexpected(AttachmentWriteError(staging.error()));
  if (auto created = staging->folder.createFile(staging->name, bytes); !created) {
    // An existing file of that name belongs to someone else and stays; after any other error a
    // partly written file may remain and is removed.
    if (created.error().kind != platform::FileErrorKind::alreadyExists) (void)staging->folder.removeFile(staging->name);
    return std::unexpected(rejected(Reason::unreadable));
  }
  return finishAttachmentIntake(store, *staging, platform::UUID::random(), name, owner, at);
}

}  // namespace nuvaro::store
