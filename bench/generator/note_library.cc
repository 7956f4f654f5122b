/*
 * Fills a store with folders, notes and attached files, all drawn from one random state. Each note
 * gets a counterpart, whose language and names feed its title, its text or canvas and the file it
 * may carry. Once created, a note may be moved to a folder, linked to a session and given a file,
 * in that order; after the notes, some sessions get files of their own. Adding or reordering a
 * draw changes what is drawn after it. The first failed store call ends the run, and nothing here
 * undoes what was written before.
 */
#include "bench/generator/note_library.h"

#include <algorithm>
#include <sstream>
#include <string_view>

#include "bench/generator/vocabulary.h"
#include "platform/time/date.h"
#include "store/writer/attachment_intake.h"
#include "store/writer/attachment_text_jobs.h"
#include "store/writer/note_folders.h"
#include "store/writer/note_writes.h"

namespace nuvaro::bench {
namespace {

constexpr std::string_view kFolderNames[] = {"Projects", "Meetings", "Ideas",   "Reading", "Clients", "Travel",
                                             "Hiring",   "Research", "Archive", "議事録",  "企画",    "メモ"};

platform::Date dateOf(std::int64_t milliseconds) { return platform::dateFromMillisecondsSince1970(milliseconds); }

// Takes the kind as a plain number because callers pass error kinds from different store calls,
// each cast to int.
GenerateError failure(std::string_view step, int kind) {
  std::ostringstream detail;
  detail << step << " failed (kind " << kind << ")";
  return GenerateError{GenerateErrorKind::write, detail.str()};
}

// A line of note text from the conversation lines, its slots filled with one
// counterpart's names.
std::string noteLine(SeededRandom& random, const Counterpart& counterpart) {
  const auto templates = lineTemplates(counterpart.language, LineKind::body);
  const std::string_view pattern = random.pick(templates).line;
  const auto topicList = topics(counterpart.language);
  std::string text;
  for (std::size_t i = 0; i < pattern.size();) {
    // A slot is three bytes: a brace, a letter, a brace. The length test keeps the look ahead
    // inside the pattern, and a brace that opens no slot is copied as ordinary text. Copying byte
    // by byte keeps Japanese text whole, because in UTF-8 no byte of a multibyte character equals
    // a brace.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      switch (pattern[i + 1]) {
        // The fixed bounds here and for people below need a counterpart with at least two projects
        // and three people.
        case 'P': text += counterpart.projects[random.below(2)]; break;
        case 'C': text += counterpart.company; break;
        case 'N': text += counterpart.people[random.below(3)].spokenName; break;
        case 'T': text += random.pick(topicList); break;
        case 'X': text += std::to_string(random.between(2, 90)); break;
        // Any other slot letter becomes a time phrase in the counterpart's language.
        default: text += counterpart.language == Language::ja ? "来週" : "next week"; break;
      }
      i += 3;
    } else {
      text += pattern[i++];
    }
  }
  return text;
}

// About `characters` code points of note text in paragraphs of a few lines,
// now and then a heading or a list.
std::string noteText(SeededRandom& random, const Counterpart& counterpart, std::size_t characters) {
  std::string text;
  std::size_t written = 0;
  // The length is tested between paragraphs, so the text can run past `characters` by part of the
  // last one; a target of 0 gives an empty text.
  while (written < characters) {
    std::string paragraph;
    // Drawn once per paragraph: 0 makes it a list, 1 puts a heading above it, and 2 to 9 leave it
    // as prose with its lines joined by spaces.
    const auto roll = random.below(10);
    const std::int64_t lines = random.between(2, 6);
    for (std::int64_t line = 0; line < lines; ++line) {
      std::string piece = noteLine(random, counterpart);
      if (roll == 0) piece = "- " + piece;
      paragraph += (line == 0 ? "" : (roll == 0 ? "\n" : " ")) + piece;
    }
    if (roll == 1) paragraph = "## " + std::string(random.pick(topics(counterpart.language))) + "\n\n" + paragraph;
    // Estimates code points from bytes, taking three bytes for a Japanese character: 300 bytes
    // count as 100 characters. ASCII inside Japanese text is thus counted low, which is why the
    // length is approximate.
    written += paragraph.size() / (counterpart.language == Language::ja ? 3 : 1);
    text += (text.empty() ? "" : "\n\n") + paragraph;
  }
  return text;
}

// A canvas of a few text nodes on a grid.
std::string canvasText(SeededRandom& random, const Counterpart& counterpart) {
  std::ostringstream json;
  json << R"({"nodes":[)";
  const std::int64_t nodes = random.between(2, 8);
  for (std::int64_t node = 0; node < nodes; ++node) {
    std::string text = noteLine(random, counterpart);
    std::string escaped;
    for (char c : text) {
      // Quotes and backslashes from the line need a backslash in front, or they would end or alter
      // the JSON string.
      if (c == '"' || c == '\\') escaped += '\\';
      escaped += c;
    }
    // Three nodes to a row, 300 apart across and 200 down: node 4 lies at x 300, y 200. With a
    // size of 260 by 160, neighbours keep a gap of 40.
    json << (node ? "," : "") << R"({"id":"n)" << node << R"(","type":"text","x":)" << (node % 3) * 300
         << R"(,"y":)" << (node / 3) * 200 << R"(,"width":260,"height":160,"text":")" << escaped << "\"}";
  }
  json << R"(],"edges":[]})";
  return json.str();
}

std::string noteTitle(SeededRandom& random, const Counterpart& counterpart) {
  const auto titles = titleTemplates(counterpart.language, true);
  std::string title(random.pick(titles));
  for (std::string_view slot : {"{C}", "{P}", "{T}"}) {
    // Searches again after each replacement, so a slot used twice is filled twice. A company or
    // project name must not contain its own slot, or this loop would not end.
    for (auto at = title.find(slot); at != std::string::npos; at = title.find(slot)) {
      const std::string_view value = slot == "{C}"   ? counterpart.company
                                     : slot == "{P}" ? counterpart.projects[0]
                                                     : random.pick(topics(counterpart.language));
      // The 3 is the length in bytes of a slot such as "{C}".
      title.replace(at, 3, value);
    }
  }
  return title;
}

// Attaches a text file to `owner` and extracts its text as the host's text
// job would.
std::expected<void, GenerateError> attachWithText(store::Store& store, SeededRandom& random,
                                                  const core::NoteOwner& owner, const Counterpart& counterpart,
                                                  std::int64_t at, std::size_t characters) {
  const std::string text = noteText(random, counterpart, characters);
  const std::string name = std::string(counterpart.projects[random.below(2)]) + "-" +
                           std::to_string(random.between(1, 999)) + ".pdf";
  // A small stand-in for the PDF whose text the host extracts.
  const std::string file = "%PDF-1.7\n% synthetic\n" + std::string(text.substr(0, 512)) + "\n%%EOF\n";
  auto attached = store::addAttachmentFromData(store, file, name, owner, dateOf(at));
  if (!attached) return std::unexpected(failure("attachment", static_cast<int>(attached.error().write.kind)));
  // The claim names no attachment, so the text goes to whichever job comes back. Files are
  // attached one at a time, with claim and completion before the next. The job is claimed one
  // minute after the attachment's date and completed one minute later.
  auto job = store::claimAttachmentTextJob(store, dateOf(at + 60'000));
  if (!job) return std::unexpected(failure("text job", static_cast<int>(job.error().kind)));
  // No job to claim counts as success, and the text is then not stored.
  if (!*job) return {};
  if (auto done = store::completeAttachmentTextJob(store, **job, text, dateOf(at + 120'000)); !done) {
    return std::unexpected(failure("text job", static_cast<int>(done.error().kind)));
  }
  return {};
}

}  // namespace

// From this note on, some notes are about an occasional counterpart; the
// notes before are drawn exactly as they were before those existed.
constexpr std::int64_t kOccasionalNotesFrom = 50;

// One note for 100 segments, with a floor of 12: 50000 segments give 500 notes, and anything below
// 1300 gives 12.
std::int64_t noteCountFor(std::int64_t segmentCount) { return std::max<std::int64_t>(12, segmentCount / 100); }

std::expected<void, GenerateError> writeNoteLibrary(store::Store& store, SeededRandom& random,
                                                    const NoteLibraryPlan& plan) {
  std::vector<platform::UUID> folders;
  for (std::string_view name : kFolderNames) {
    // The id is drawn from the random state rather than left to the store, so the same seed gives
    // the same folder ids.
    const auto id = *platform::UUID::parse(random.uuid());
    if (auto made = store::createFolder(store, id, name, dateOf(plan.firstMilliseconds)); !made) {
      return std::unexpected(failure("folder", static_cast<int>(made.error().kind)));
    }
    folders.push_back(id);
  }
  const auto parties = counterparts();
  const std::int64_t span = std::max<std::int64_t>(1, plan.lastMilliseconds - plan.firstMilliseconds);
  // In the choice below, the index test stands before the chance, so the first 50 notes do not use
  // up that draw. Swapping the two would shift the random state for all that follows.
  for (std::int64_t index = 0; index < plan.noteCount; ++index) {
    // Past the first notes, some are about a company met now and then.
    const Counterpart& counterpart = index >= kOccasionalNotesFrom && random.chance(400)
                                         ? random.pick(occasionalCounterparts())
                                         : random.pick(parties);
    const auto id = *platform::UUID::parse(random.uuid());
    // Spaces the notes evenly from the first time on: 4 notes over a span of 100 fall at 0, 25, 50
    // and 75, so the last time itself is not reached.
    const std::int64_t at = plan.firstMilliseconds + span * index / std::max<std::int64_t>(1, plan.noteCount);
    const std::string title = noteTitle(random, counterpart);
    // Out of 100 values, 0 to 9 make a canvas, 10 to 84 a short note, 85 to 98 a long one and 99 a
    // very long one.
    const auto shape = random.below(100);
    if (shape < 10) {
      // A canvas: created empty, then drawn on.
      if (auto made = store::createCanvasNote(store, id, title, std::nullopt, std::nullopt, dateOf(at)); !made) {
        return std::unexpected(failure("canvas note", static_cast<int>(made.error().kind)));
      }
      auto drawn = store::updateNote(store, id, title, canvasText(random, counterpart), dateOf(at), dateOf(at + 1000),
                                     std::nullopt);
      if (!drawn) return std::unexpected(failure("canvas update", static_cast<int>(drawn.error().kind)));
    } else {
      // Mostly short notes, some long ones and a few of tens of thousands of
      // characters; most searchable text comes from attached documents.
      const std::size_t characters = shape < 85 ? random.between(60, 800)
                                     : shape < 99 ? random.between(1000, 3000)
                                                  : random.between(10000, 30000);
      if (auto made = store::createNote(store, id, title, noteText(random, counterpart, characters), dateOf(at),
                                        std::string("user"));
          !made) {
        return std::unexpected(failure("note", static_cast<int>(made.error().kind)));
      }
    }
    if (random.chance(400)) {
      if (auto moved = store::moveNote(store, id, folders[random.below(folders.size())]); !moved) {
        return std::unexpected(failure("move", static_cast<int>(moved.error().kind)));
      }
    }
    // The test for sessions comes first, so that nothing is picked from an empty list; without
    // sessions the chance is not drawn either.
    if (!plan.sessions.empty() && random.chance(300)) {
      const auto& session = plan.sessions[random.below(plan.sessions.size())];
      // The link carries the session's own time or no date at all, so both forms occur in the
      // folder.
      const auto attachedAt = random.chance(500) ? std::optional(dateOf(session.second)) : std::nullopt;
      if (auto linked = store::linkNoteToSession(store, id, session.first, attachedAt); !linked) {
        return std::unexpected(failure("link", static_cast<int>(linked.error().kind)));
      }
    }
    if (random.chance(150)) {
      const std::size_t characters = random.chance(800) ? random.between(20000, 60000) : random.between(200, 3000);
      if (auto attached = attachWithText(store, random, core::NoteOwner::note(id), counterpart, at, characters);
          !attached) {
        return attached;
      }
    }
  }
  // Files handed to a few conversations.
  const std::size_t sessionFiles = std::min<std::size_t>(plan.sessions.size(), plan.noteCount / 20 + 1);
  for (std::size_t index = 0; index < sessionFiles; ++index) {
    // Sessions are drawn anew for each file, so one session can receive several and others none.
    const auto& session = plan.sessions[random.below(plan.sessions.size())];
    // Past the first notes, some are about a company met now and then.
    const Counterpart& counterpart = index >= kOccasionalNotesFrom && random.chance(400)
                                         ? random.pick(occasionalCounterparts())
                                         : random.pick(parties);
    const std::size_t characters = random.chance(100) ? random.between(30000, 60000) : random.between(200, 2000);
    // The file is dated ten minutes after the session's time.
    if (auto attached = attachWithText(store, random, core::NoteOwner::session(session.first), counterpart,
                                       session.second + 600'000, characters);
        !attached) {
      return attached;
    }
  }
  return {};
}

}  // namespace nuvaro::bench
