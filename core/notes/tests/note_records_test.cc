/*
 * Pins down the rules that note records keep as plain values: which raw texts turn back into an
 * enum case, when two records count as equal, and what a summary shows as its first line. The
 * tests build records directly, with no store behind them, and mostly copy one base record and
 * change a single field, so a failure points at that field. Two fixed ids serve all the tests, and
 * no test depends on another having run.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "core/notes/note.h"
#include "core/notes/note_attachment.h"
#include "core/notes/note_folder.h"
#include "core/notes/note_owner.h"
#include "core/notes/note_search.h"
#include "core/notes/note_session_links.h"

namespace nuvaro::core {
namespace {

// Both texts must be valid UUIDs, because the parse result is dereferenced unchecked while the
// program's statics are being set up, before a test could report anything.
const platform::UUID kID = *platform::UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const platform::UUID kOtherID = *platform::UUID::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

TEST(NoteKind, RawValuesAreExact) {
  for (NoteKind kind : {NoteKind::note, NoteKind::file, NoteKind::canvas}) {
    EXPECT_EQ(noteKindFromRawValue(rawValue(kind)), kind);
  }
  EXPECT_EQ(rawValue(NoteKind::canvas), "canvas");
  // Near misses in case or surrounding blanks give no case at all: reading is exact and neither
  // trims nor folds.
  for (const char* text : {"Note", "FILE", " note", "note ", ""}) EXPECT_EQ(noteKindFromRawValue(text), std::nullopt);
}

TEST(NoteRecords, EqualityRules) {
  const Note note{kID, "caf\u00e9", "body", 10.0, 20.0, std::nullopt, NoteKind::note, std::nullopt};
  Note decomposed = note;
  // The same visible title in another Unicode form: U+00E9 is one code point, while "e" followed
  // by U+0301 is two. The bytes differ, yet the notes must still be equal.
  decomposed.title = "cafe\u0301";
  EXPECT_EQ(note, decomposed);

  Note emptyCreator = note;
  // An empty creator is not the same as an absent one, so equality has to keep "" and nullopt
  // apart.
  emptyCreator.createdBy = "";
  EXPECT_NE(note, emptyCreator);

  NoteSummary summary{kID, "t", "", 1.0, std::nullopt, 0, NoteKind::note, std::nullopt, {"A", "B"}, {"a", "b"}, {}};
  NoteSummary reordered = summary;
  // Titles and ids are swapped together, so the same title still stands beside the same id. The
  // summaries differ all the same, because the order of the links is part of the value.
  reordered.linkedSessionTitles = {"B", "A"};
  reordered.linkedSessionIDs = {"b", "a"};
  EXPECT_NE(summary, reordered);

  const FoundNoteChunk chunk{kID, NoteOwner::note(kOtherID), std::nullopt, std::nullopt, "", std::nullopt, "x", 100.0};
  FoundNoteChunk later = chunk;
  // Times compare without rounding: 100.0 and 100.0004 agree to three decimals but still make the
  // chunks unequal.
  later.updatedAt = 100.0 + 0.0004;
  EXPECT_NE(chunk, later);
}

TEST(NoteOwner, CasesNeverMix) {
  const NoteOwner note = NoteOwner::note(kID);
  const NoteOwner session = NoteOwner::session(kID.text());
  EXPECT_NE(note, session);
  EXPECT_EQ(note, NoteOwner::note(kID));
  EXPECT_EQ(NoteOwner::session("caf\u00e9"), NoteOwner::session("cafe\u0301"));
  // Titles that compare equal must also hash equally, or an unordered set could hold both
  // spellings of one session id.
  EXPECT_EQ(std::hash<NoteOwner>{}(NoteOwner::session("caf\u00e9")), std::hash<NoteOwner>{}(NoteOwner::session("cafe\u0301")));
  // Three owners go in and two remain, since the last repeats the first.
  std::unordered_set<NoteOwner> owners{note, session, NoteOwner::note(kID)};
  EXPECT_EQ(owners.size(), 2u);
  ASSERT_NE(session.sessionID(), nullptr);
  EXPECT_EQ(session.noteID(), nullptr);
}

TEST(NoteCollection, EqualityAndHashing) {
  EXPECT_EQ(NoteCollection::unfiled(), NoteCollection::unfiled());
  EXPECT_EQ(NoteCollection::folder(kID), NoteCollection::folder(kID));
  EXPECT_NE(NoteCollection::folder(kID), NoteCollection::folder(kOtherID));
  EXPECT_NE(NoteCollection::folder(kID), NoteCollection::unfiled());
  std::hash<NoteCollection> hash;
  EXPECT_EQ(hash(NoteCollection::folder(kID)), hash(NoteCollection::folder(kID)));
}

TEST(NoteSummary, FirstLineOfWrittenNotes) {
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\u3000 Hello \t\nnext", "Hello"},
      {"\n\n  second  ", "second"},
      // CR LF is one character and does not split the line.
      {"first\r\nsecond", "first\r\nsecond"},
      {" \n \n", ""},
  };
  // Written notes and files follow the same rule: skip blank lines, then trim the first line that
  // has text. In the second case the line before "Hello" holds only a space and a tab, and the
  // ideographic space U+3000 is trimmed like an ordinary one.
  for (const auto& c : cases) {
    EXPECT_EQ(summaryFirstLine(NoteKind::note, c.body), c.expected) << c.body;
    EXPECT_EQ(summaryFirstLine(NoteKind::file, c.body), c.expected) << c.body;
  }
}

TEST(NoteSummary, FirstLineOfCanvases) {
  // A canvas body that does not parse yields an empty line instead of an error.
  EXPECT_EQ(summaryFirstLine(NoteKind::canvas, "not json"), "");
  // Inside the raw string, \n is a JSON escape, so the node's text starts with a real line break.
  // Its first line is blank and the second, " one", is trimmed to "one".
  EXPECT_EQ(summaryFirstLine(NoteKind::canvas,
                             R"({"nodes":[{"id":"a","type":"text","x":0,"y":0,"width":10,"height":10,"text":"\n one\ntwo"}]})"),
            "one");
}

TEST(LinkSuggestion, Constants) {
  EXPECT_FLOAT_EQ(LinkSuggestion::minimumSimilarity, 0.72f);
  EXPECT_EQ(LinkSuggestion::window, 600.0);
}

TEST(AttachmentKind, Tests) {
  for (std::string_view type : AttachmentKind::imageTypes) {
    EXPECT_TRUE(AttachmentKind::supportsTextExtraction(type));
    EXPECT_TRUE(AttachmentKind::isImageType(type));
  }
  EXPECT_TRUE(AttachmentKind::supportsTextExtraction("com.adobe.pdf"));
  EXPECT_TRUE(AttachmentKind::supportsTextExtraction("public.plain-text"));
  // Type texts are matched by case as well, so "public.PNG" is refused although "public.png" is an
  // image type.
  for (const char* type : {"public.data", "", "public.PNG", "Public.png"}) {
    EXPECT_FALSE(AttachmentKind::supportsTextExtraction(type)) << type;
  }

  NoteAttachment pdf{kID, NoteOwner::note(kOtherID), "a.pdf", std::string(AttachmentKind::pdf), 10, 1.0,
                     AttachmentTextStatus::pending};
  EXPECT_FALSE(pdf.isImage());
  NoteAttachment png = pdf;
  png.contentType = "public.png";
  EXPECT_TRUE(png.isImage());

  NoteAttachment sessionOwned = pdf;
  // The session owner carries the text of the very UUID that the note owner holds; the kind of
  // owner alone makes the attachments unequal.
  sessionOwned.owner = NoteOwner::session(kOtherID.text());
  EXPECT_NE(pdf, sessionOwned);
}

TEST(AttachmentTextStatus, RawValuesAreExact) {
  for (auto status : {AttachmentTextStatus::pending, AttachmentTextStatus::completed, AttachmentTextStatus::unsupported,
                      AttachmentTextStatus::failed}) {
    EXPECT_EQ(attachmentTextStatusFromRawValue(rawValue(status)), status);
  }
  EXPECT_EQ(attachmentTextStatusFromRawValue("Pending"), std::nullopt);
  EXPECT_EQ(attachmentTextStatusFromRawValue(""), std::nullopt);
}

}  // namespace
}  // namespace nuvaro::core
