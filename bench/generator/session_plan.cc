/*
 * Builds a session in two passes over one list of lines: the first gives lines their roles, the
 * second their speaker, words, segment ID and times. The captures and the enrichment result are
 * then both derived from those finished lines, so citations, due days and speaker names agree with
 * what was said. The passes and the helpers share one random stream, which makes the order and
 * number of draws part of the output: adding, dropping or moving a draw changes what is generated
 * after it for the same seed.
 */
#include "bench/generator/session_plan.h"

#include <algorithm>
#include <utility>

#include "bench/generator/vocabulary.h"
#include "core/capture/speaker_keys.h"
#include "platform/time/date.h"

namespace nuvaro::bench {
namespace {

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 86'400 * kSecond;
// Nine hours in milliseconds; added to a UTC time it gives Japan's wall clock, which decides where
// a day begins.
constexpr std::int64_t kJapanOffset = 9 * 60 * kMinute;

enum class SessionKind { memo, inPerson, remote };

// One voice of the session. Index 0 of the speaker list is the user and later indexes are remote
// people, an order that the speaker draws and the line roles rely on.
struct Speaker {
  std::string key;
  const Person* person = nullptr;  // none for the user
  bool isUser() const { return person == nullptr; }
};

// The values a template can take in. It holds views and a pointer and owns no text, so what it
// refers to must outlive it. `day` must be set before a pattern with {D} is filled.
struct Slots {
  std::string_view project;
  std::string_view company;
  std::string_view person;
  std::string_view topic;
  const DayPhrase* day = nullptr;
  std::int64_t number = 0;
};

// A filled template and the slots it used, which become an event's entities
// and an item's due text.
struct Filled {
  std::string text;
  // The flags record that a slot occurred in the pattern, even if the value put in was empty.
  // Topic and number have no flag because nothing is derived from them.
  bool person = false;
  bool company = false;
  bool project = false;
  bool day = false;
};

// Copies the pattern byte by byte and replaces each three-byte slot such as {P}. A brace group
// with an unknown letter is copied as it stands, and a brace without a closing one two bytes later
// is ordinary text.
Filled fill(std::string_view pattern, const Slots& slots) {
  Filled out;
  out.text.reserve(pattern.size() + 16);
  for (std::size_t i = 0; i < pattern.size();) {
    // Slots are ASCII, so they never sit inside a multi-byte character.
    if (pattern[i] == '{' && i + 2 < pattern.size() && pattern[i + 2] == '}') {
      switch (pattern[i + 1]) {
        case 'P': out.text += slots.project; out.project = true; break;
        case 'C': out.text += slots.company; out.company = true; break;
        case 'N': out.text += slots.person; out.person = true; break;
        case 'T': out.text += slots.topic; break;
        case 'D': out.text += slots.day->text; out.day = true; break;
        case 'X': out.text += std::to_string(slots.number); break;
        default: out.text.append(pattern.substr(i, 3)); break;
      }
      i += 3;
      continue;
    }
    out.text += pattern[i];
    ++i;
  }
  return out;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so two kanji of three bytes
// each count as 2, not 6. The text must be valid UTF-8 for the count to mean characters.
std::size_t codePointCount(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `count` code points of `text`.
std::string codePointPrefix(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Reached on the lead byte of the character after the last wanted one, so the cut never
      // splits a character. With three kanji and a count of 2 it stops at byte 6. A text with no
      // more than `count` characters is returned whole.
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

platform::Date dateOf(std::int64_t milliseconds) { return platform::dateFromMillisecondsSince1970(milliseconds); }

// A line of the session while it is being planned. `kind`, and for introductions and answers
// `speaker`, are set in the first pass; the remaining fields are filled in the second. `filled` is
// the spoken text, and `slots` is kept so that the derived text can be filled with the same
// values.
struct Line {
  LineKind kind = LineKind::body;
  std::size_t speaker = 0;
  Language language = Language::ja;
  Slots slots;
  const LineTemplate* pattern = nullptr;
  Filled filled;
  std::string segmentID;
  std::int64_t startedAt = 0;
  std::int64_t endedAt = 0;
};

// From this session of a history on, some sessions are with one of the
// occasional counterparts; the sessions before draw exactly as they did
// before those existed.
constexpr std::size_t kOccasionalFrom = 100;

// Early counterparts come up far more often than late ones, as a few
// customers fill most of a working calendar; once the history is long, four
// sessions in ten are with one of many companies met now and then.
const Counterpart& drawCounterpart(SeededRandom& random, std::size_t sessionIndex) {
  // The index is tested first, so early sessions do not use up a draw here.
  if (sessionIndex >= kOccasionalFrom && random.chance(400)) return random.pick(occasionalCounterparts());
  const auto all = counterparts();
  const double u = static_cast<double>(random.below(1000)) / 1000.0;
  // Squaring u crowds the results towards the front. With 10 counterparts, u = 0.5 gives 10 * 0.25
  // = 2.5, so index 2: about half the draws fall on the first three. The min keeps the index
  // inside the list.
  return all[std::min(all.size() - 1, static_cast<std::size_t>(static_cast<double>(all.size()) * u * u))];
}

std::vector<std::string_view> drawTopics(SeededRandom& random, Language language, std::size_t count) {
  const auto all = topics(language);
  std::vector<std::string_view> chosen;
  // Duplicates are drawn again, so `count` must not exceed the number of distinct topics, or the
  // loop would not end.
  while (chosen.size() < count) {
    const auto topic = all[random.below(all.size())];
    if (std::find(chosen.begin(), chosen.end(), topic) == chosen.end()) chosen.push_back(topic);
  }
  return chosen;
}

// Puts `kind` on up to `count` body lines between the first and the last.
void placeLines(SeededRandom& random, std::vector<Line>& lines, LineKind kind, std::size_t count) {
  if (lines.size() < 3) return;
  // Taken lines cost a try as well, and the limit of 20 ends the search in a session with few body
  // lines left; fewer than `count` may then be placed. Only body lines are changed, so roles given
  // earlier survive.
  for (std::size_t placed = 0, tries = 0; placed < count && tries < 20; ++tries) {
    const auto at = static_cast<std::size_t>(random.between(1, static_cast<std::int64_t>(lines.size()) - 2));
    if (lines[at].kind != LineKind::body) continue;
    lines[at].kind = kind;
    ++placed;
  }
}

std::size_t drawRemoteSpeaker(SeededRandom& random, const std::vector<Speaker>& speakers) {
  // Skips index 0, the user: with four speakers it gives 1 to 3. In a memo the user is alone, and
  // 0 is returned without a draw.
  return speakers.size() == 1 ? 0 : 1 + random.below(speakers.size() - 1);
}

core::EventKind eventKindOf(LineKind kind) {
  switch (kind) {
    case LineKind::decision: return core::EventKind::decision;
    case LineKind::plan: return core::EventKind::plan;
    default: return core::EventKind::fact;
  }
}

core::AIDestination drawDestination(SeededRandom& random) {
  // The thresholds are cumulative: 80, 12, 5 and 3 in a hundred.
  const auto r = random.below(100);
  if (r < 80) return core::AIDestination::onDevice();
  if (r < 92) return core::AIDestination::cloud(core::CloudProvider::anthropic);
  if (r < 97) return core::AIDestination::cli(core::CloudProvider::anthropic);
  return core::AIDestination::cloud(core::CloudProvider::openai);
}

std::optional<core::DateInterval> dayInterval(std::int64_t sessionStart, const DayPhrase* day) {
  // A negative `daysAfter` marks a phrase that names no particular day, so there is no interval.
  if (day == nullptr || day->daysAfter < 0) return std::nullopt;
  // Counted from Japan's midnight, not from the session's start: with `daysAfter` 1, a session at
  // 15:00 on the 10th gives the whole of the 11th, midnight to midnight.
  const std::int64_t start = japanMidnight(sessionStart) + day->daysAfter * kDay;
  return core::DateInterval{dateOf(start), dateOf(start + kDay)};
}

// Derives the result from the finished lines, so it must run after their text, times and segment
// IDs are set. Titles and summaries use the session's slots, while action items and events use
// those of their own line.
core::EnrichmentResult enrichmentOf(SeededRandom& random, const std::vector<Line>& lines,
                                    const std::vector<Speaker>& speakers, const Counterpart& counterpart,
                                    SessionKind kind, Language language, const Slots& sessionSlots,
                                    const std::vector<std::string_view>& sessionTopics, std::int64_t sessionStart) {
  core::EnrichmentResult result;
  const auto titles = titleTemplates(language, kind == SessionKind::memo);
  result.title = fill(titles[random.below(titles.size())], sessionSlots).text;

  std::vector<std::size_t> citable;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::greeting) citable.push_back(i);
  }
  if (citable.empty()) citable.push_back(0);
  const auto summaries = summaryTemplates(language);
  // Bounding the draw by the number of citable lines gives 1 to 3 sentences, and fewer at most in
  // a tiny session. The loop below redraws duplicates, so there must be at least as many summary
  // templates as sentences.
  const std::size_t sentenceCount = 1 + random.below(std::min<std::size_t>(3, citable.size()));
  std::vector<std::size_t> sentenceTemplates;
  while (sentenceTemplates.size() < sentenceCount) {
    const auto drawn = random.below(summaries.size());
    if (std::find(sentenceTemplates.begin(), sentenceTemplates.end(), drawn) == sentenceTemplates.end()) {
      sentenceTemplates.push_back(drawn);
    }
  }
  for (const std::size_t drawn : sentenceTemplates) {
    core::GroundedText sentence;
    sentence.text = fill(summaries[drawn].line, sessionSlots).text;
    std::vector<std::size_t> cited;
    // Never more than the citable lines, since the loop below looks for distinct ones and would
    // otherwise not end.
    const std::size_t citeCount = 1 + random.below(std::min<std::size_t>(3, citable.size()));
    while (cited.size() < citeCount) {
      const auto line = citable[random.below(citable.size())];
      if (std::find(cited.begin(), cited.end(), line) == cited.end()) cited.push_back(line);
    }
    // Citations are drawn in random order; sorting the line indexes puts the segment IDs in spoken
    // order.
    std::sort(cited.begin(), cited.end());
    for (auto line : cited) sentence.segmentIDs.push_back(lines[line].segmentID);
    result.summarySentences.push_back(std::move(sentence));
  }

  for (auto topic : sessionTopics) result.topics.emplace_back(topic);
  if (random.chance(500)) result.topics.emplace_back(sessionSlots.project);

  std::vector<core::Event> events;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == LineKind::commitment) {
      core::GroundedActionItem item;
      // The derived text is filled with the slots of the spoken line, so both name the same
      // project, person and day.
      item.text = fill(line.pattern->derived, line.slots).text;
      item.segmentIDs = {line.segmentID};
      const Speaker& speaker = speakers[line.speaker];
      item.owner = speaker.isUser() ? core::ActionOwner::me : core::ActionOwner::them;
      if (!speaker.isUser()) item.ownerSpeakerKey = speaker.key;
      // The flag comes from the spoken pattern, not the derived one. The phrase is kept as due
      // text even when it names no particular day; only then `dueAt` stays empty.
      if (line.filled.day) {
        item.dueText = std::string(line.slots.day->text);
        if (auto due = dayInterval(sessionStart, line.slots.day)) item.dueAt = due->start;
      }
      result.actionItems.push_back(std::move(item));
    } else if (line.kind == LineKind::decision || line.kind == LineKind::plan || line.kind == LineKind::fact) {
      core::Event event;
      event.text = fill(line.pattern->derived, line.slots).text;
      event.kind = eventKindOf(line.kind);
      if (line.filled.person) event.entities.push_back({core::EntityKind::person, std::string(line.slots.person)});
      if (line.filled.company) event.entities.push_back({core::EntityKind::company, std::string(line.slots.company)});
      if (line.filled.project) event.entities.push_back({core::EntityKind::project, std::string(line.slots.project)});
      // Three in ten events also cite the line before. `saidAt` then moves to that line's start,
      // so it matches the first cited segment.
      const bool withPrevious = i > 0 && random.chance(300);
      if (withPrevious) event.segmentIDs.push_back(lines[i - 1].segmentID);
      event.segmentIDs.push_back(line.segmentID);
      event.saidAt = dateOf(withPrevious ? lines[i - 1].startedAt : line.startedAt);
      if (line.filled.day) event.target = dayInterval(sessionStart, line.slots.day);
      events.push_back(std::move(event));
    }
  }
  result.theirsWereMade = true;
  if (kind != SessionKind::memo && random.chance(900)) result.counterpart = std::string(counterpart.name);
  result.events = std::move(events);

  if (kind != SessionKind::memo) {
    std::vector<core::AcceptedSpeakerName> names;
    // A speaker gets one name and a name goes to one speaker: the first accepted mention in line
    // order wins.
    const auto isTaken = [&](const std::string& key, std::string_view name) {
      return std::any_of(names.begin(), names.end(),
                         [&](const auto& accepted) { return accepted.speakerKey == key || accepted.name == name; });
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Line& line = lines[i];
      const bool introduces = line.kind == LineKind::introduction;
      const bool addresses = line.kind == LineKind::reference && i + 1 < lines.size();
      if (!introduces && !addresses) continue;
      // An introduction names the speaker of the line itself. A reference is the user addressing
      // someone, so it names whoever speaks the next line, the answer.
      const Speaker& named = speakers[introduces ? line.speaker : lines[i + 1].speaker];
      // Introductions and references are in the session's main language, so a session held in
      // English yields no speaker names here.
      if (named.isUser() || line.language != Language::ja) continue;
      const std::string name(named.person->spokenName);
      if (!core::SpeakerName::isPlausible(name) || isTaken(named.key, name)) continue;
      names.push_back({named.key, name,
                       introduces ? core::SpeakerNameSource::introduction : core::SpeakerNameSource::reference,
                       line.segmentID});
    }
    result.speakerNames = std::move(names);
  }
  return result;
}

}  // namespace

std::int64_t japanMidnight(std::int64_t milliseconds) {
  const std::int64_t local = milliseconds + kJapanOffset;
  // Rounds down for times before 1970 too, where plain division would round towards zero. A local
  // time of -1 gives (-1 - kDay + 1) / kDay = -1, the day before, instead of 0.
  const std::int64_t day = local >= 0 ? local / kDay : (local - kDay + 1) / kDay;
  return day * kDay - kJapanOffset;
}

PlannedSession planSession(SeededRandom& random, const SessionShape& shape) {
  PlannedSession planned;
  planned.id = random.uuid();

  // One session in ten is a memo, one in ten is in person and the rest are remote.
  const auto kindDraw = random.below(100);
  const SessionKind kind = kindDraw < 10 ? SessionKind::memo : kindDraw < 20 ? SessionKind::inPerson : SessionKind::remote;
  const Counterpart& counterpart = drawCounterpart(random, shape.index);
  const Language language = counterpart.language;
  const Language other = language == Language::ja ? Language::en : Language::ja;
  const bool mixesLanguages = random.chance(120);

  std::optional<core::AppIdentity> app;
  std::optional<std::string> windowTitle;
  if (kind == SessionKind::remote) {
    const auto apps = meetingApps();
    // Three remote sessions in four use the counterpart's usual app. App and window title are
    // drawn once and shared by all segments; other kinds of session have neither.
    const MeetingApp& chosen = random.chance(750) ? apps[counterpart.usualApp] : apps[random.below(apps.size())];
    app = core::AppIdentity{std::string(chosen.bundleID), std::string(chosen.name)};
    windowTitle = std::string(chosen.windowTitles[random.below(2)]);
  }

  // The user goes first and has no person. Code that reads `person` must therefore check `isUser`
  // or know that the index is not 0.
  std::vector<Speaker> speakers{{"self", nullptr}};
  const std::size_t remoteCount = kind == SessionKind::memo ? 0 : kind == SessionKind::inPerson ? 1 : 1 + random.below(3);
  const std::size_t firstPerson = random.below(3);
  for (std::size_t i = 0; i < remoteCount; ++i) {
    speakers.push_back({core::remoteSpeakerKey(static_cast<std::int64_t>(i + 1)),
                        &counterpart.people[(firstPerson + i) % counterpart.people.size()]});
  }

  const std::vector<std::string_view> sessionTopics = drawTopics(random, language, 1 + random.below(3));
  // `person` and `number` stay unset at session level, so a title or summary template with {N}
  // would get an empty name and one with {X} a 0.
  Slots sessionSlots;
  sessionSlots.project = counterpart.projects[random.below(2)];
  sessionSlots.company = counterpart.company;
  sessionSlots.topic = sessionTopics.front();
  sessionSlots.day = &dayPhrases(language)[random.below(dayPhrases(language).size())];

  // Which line says what.
  std::vector<Line> lines(static_cast<std::size_t>(shape.segmentCount));
  const std::size_t n = lines.size();
  if (kind != SessionKind::memo && n >= 5) {
    lines.front().kind = LineKind::greeting;
    lines.back().kind = LineKind::greeting;
    // Speaker i introduces themselves on line i, right after the greeting; the bound on i keeps
    // the closing greeting from being overwritten.
    for (std::size_t i = 1; i < speakers.size() && i + 1 < n; ++i) {
      if (random.chance(600)) {
        lines[i].kind = LineKind::introduction;
        lines[i].speaker = i;
      }
    }
  }
  if (kind != SessionKind::memo && n >= 8 && random.chance(250)) {
    // The upper bound n - 3 leaves room for the answer before the closing greeting: with 8 lines
    // the reference falls on 1 to 5 and the answer on 2 to 6.
    const auto at = static_cast<std::size_t>(random.between(1, static_cast<std::int64_t>(n) - 3));
    if (lines[at].kind == LineKind::body && lines[at + 1].kind == LineKind::body) {
      lines[at].kind = LineKind::reference;
      lines[at + 1].kind = LineKind::answer;
      // The answer must come from a remote speaker, because the reference line later reads that
      // speaker's `person` for the name it calls out.
      lines[at + 1].speaker = drawRemoteSpeaker(random, speakers);
    }
  }
  // Placed last, since these roles only take lines that are still body. A session gets up to three
  // commitments and at most one decision, one plan and one fact.
  if (n >= 6) {
    placeLines(random, lines, LineKind::commitment, random.below(4));
    placeLines(random, lines, LineKind::decision, random.below(2));
    placeLines(random, lines, LineKind::plan, random.below(2));
    placeLines(random, lines, LineKind::fact, random.below(2));
  }

  // Who says it, the words, and when.
  std::int64_t clock = shape.startedAtMilliseconds;
  std::size_t characters = 0;
  const auto projects = counterpart.projects;
  for (std::size_t i = 0; i < n; ++i) {
    Line& line = lines[i];
    switch (line.kind) {
      case LineKind::introduction:
      case LineKind::answer: break;  // speaker chosen above
      case LineKind::reference:
      // The user opens the session and makes the references; the closing greeting can come from
      // anyone.
      case LineKind::greeting: line.speaker = i == 0 || line.kind == LineKind::reference ? 0 : random.below(speakers.size()); break;
      case LineKind::commitment: line.speaker = random.chance(600) ? 0 : drawRemoteSpeaker(random, speakers); break;
      default: line.speaker = speakers.size() == 1 || random.chance(400) ? 0 : drawRemoteSpeaker(random, speakers); break;
    }
    // Only body lines switch language, so lines that feed action items, events or speaker names
    // stay in the session's own.
    line.language = line.kind == LineKind::body && mixesLanguages && random.chance(150) ? other : language;
    line.slots = sessionSlots;
    line.slots.project = random.chance(800) ? sessionSlots.project : projects[random.below(projects.size())];
    line.slots.topic = sessionTopics[random.below(sessionTopics.size())];
    const auto days = dayPhrases(line.language);
    line.slots.day = &days[random.below(days.size())];
    line.slots.number = random.between(2, 500);
    if (line.kind == LineKind::reference) {
      // Looks ahead to the answer's speaker, which was already chosen in the first pass.
      line.slots.person = speakers[lines[i + 1].speaker].person->spokenName;
    } else if (!speakers[line.speaker].isUser()) {
      line.slots.person = speakers[line.speaker].person->spokenName;
    } else {
      // When the user speaks, the name is one of the counterpart's people, who need not be taking
      // part in the session.
      line.slots.person = counterpart.people[random.below(counterpart.people.size())].spokenName;
    }
    if (line.kind == LineKind::introduction && speakers[line.speaker].isUser()) line.kind = LineKind::body;
    const auto patterns = lineTemplates(line.language, line.kind);
    line.pattern = &patterns[random.below(patterns.size())];
    line.filled = fill(line.pattern->line, line.slots);
    if (line.kind == LineKind::body && random.chance(250)) {
      const auto words = fillers(line.language);
      // The filler goes in front after the slots are filled but before the length is taken, so it
      // counts towards the line's duration.
      line.filled.text = std::string(words[random.below(words.size())]) + line.filled.text;
    }
    line.segmentID = random.uuid();
    const std::size_t length = codePointCount(line.filled.text);
    characters += length;
    // Milliseconds of speech per character, higher for Japanese. 20 Japanese characters take 3000
    // ms plus up to 800; five take 750 plus the extra, raised to 900 if still below that.
    const std::int64_t perCharacter = line.language == Language::ja ? 150 : 65;
    clock += random.between(150, 1800);
    line.startedAt = clock;
    line.endedAt = clock + std::max<std::int64_t>(900, static_cast<std::int64_t>(length) * perCharacter +
                                                           random.between(0, 800));
    // The next line starts after a pause from this end, so lines never overlap and their times
    // rise.
    clock = line.endedAt;
  }
  // The loop put a pause before the first line too. Moving its start back makes the session begin
  // exactly at the planned time; its end stays, so the line is only a little longer.
  if (n > 0) lines.front().startedAt = shape.startedAtMilliseconds;
  planned.endedAtMilliseconds = n > 0 ? lines.back().endedAt : shape.startedAtMilliseconds;

  // The captures, with a revised segment now and then.
  std::size_t revised = n;  // none
  if (n >= 4 && random.chance(5)) revised = static_cast<std::size_t>(random.between(1, static_cast<std::int64_t>(n) - 1));
  const auto segmentOf = [&](const Line& line, std::string id, std::string text, std::int64_t end) {
    const Speaker& speaker = speakers[line.speaker];
    core::Segment segment;
    segment.id = std::move(id);
    segment.startedAt = dateOf(line.startedAt);
    segment.endedAt = dateOf(end);
    // Only remote participants of a remote session come through system audio; in person, the other
    // speaker is picked up by the microphone as well.
    segment.source = kind == SessionKind::remote && !speaker.isUser() ? core::AudioSource::system : core::AudioSource::mic;
    segment.speakerRole = speaker.isUser() ? core::SpeakerRole::user : core::SpeakerRole::remote;
    segment.text = std::move(text);
    segment.app = app;
    segment.windowTitle = windowTitle;
    if (kind != SessionKind::memo) segment.speakerID = speaker.key;
    if (!speaker.isUser()) segment.speakerConfidence = 0.55 + static_cast<double>(random.below(45)) / 100.0;
    if (speaker.isUser()) {
      // One user segment in ten, and three in ten of the others, keep no voice verdict, so data
      // without one occurs too.
      if (random.chance(900)) segment.voiceIsUser = true;
    } else if (random.chance(700)) {
      segment.voiceIsUser = false;
    }
    return segment;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const Line& line = lines[i];
    store::CaptureWrite write;
    write.sessionID = planned.id;
    write.isNewSession = i == 0;
    write.primaryApp = app;
    if (revised == i) {
      store::CaptureWrite draft = write;
      // Half the characters plus one, so the draft is never empty for a non-empty line: 10
      // characters give 6. Its end is likewise halfway through the line.
      const std::string draftText = codePointPrefix(line.filled.text, codePointCount(line.filled.text) / 2 + 1);
      draft.segment = segmentOf(line, random.uuid(), draftText, line.startedAt + (line.endedAt - line.startedAt) / 2);
      // Ties the final write to the draft by ID; the draft must be queued first so that the
      // segment to replace already exists.
      write.replacedSegmentIDs = {draft.segment.id};
      planned.captures.push_back(std::move(draft));
    }
    write.segment = segmentOf(line, line.segmentID, line.filled.text, line.endedAt);
    planned.captures.push_back(std::move(write));
  }

  if (random.chance(30)) {
    core::CaptureGap gap;
    gap.id = random.uuid();
    gap.startedAt = dateOf(shape.startedAtMilliseconds - random.between(5, 60) * kMinute);
    gap.endedAt = gap.startedAt + static_cast<double>(random.between(30, 240));
    static constexpr std::array kReasons{core::GapReason::paused, core::GapReason::noPermission,
                                         core::GapReason::recovering, core::GapReason::overflow};
    gap.reason = kReasons[random.below(kReasons.size())];
    // Half of the gaps name no audio source.
    if (random.chance(500)) gap.source = random.chance(500) ? core::AudioSource::mic : core::AudioSource::system;
    planned.gapBefore = std::move(gap);
  }

  planned.enrichedAtMilliseconds = planned.endedAtMilliseconds + random.between(1, 20) * kMinute;
  const bool tooShort = core::isTooShortForEnrichment(static_cast<std::int64_t>(n), static_cast<std::int64_t>(characters));
  // Waiting sessions skip the draws for failure, destination and result. Of the others, one in a
  // hundred fails and is left without a result.
  if (tooShort || shape.isRecent) {
    planned.outcome = EnrichmentOutcome::waiting;
  } else if (random.chance(10)) {
    planned.outcome = EnrichmentOutcome::failed;
  } else {
    planned.outcome = EnrichmentOutcome::enriched;
    planned.destination = drawDestination(random);
    planned.result = enrichmentOf(random, lines, speakers, counterpart, kind, language, sessionSlots, sessionTopics,
                                  shape.startedAtMilliseconds);
  }

  if (kind == SessionKind::remote && random.chance(50)) {
    // Index 1 exists because a remote session has at least one remote speaker. The typed name is
    // the full name, while enrichment finds the spoken one, so the two can differ for the same
    // key.
    planned.userSpeakerNames.push_back({speakers[1].key, std::string(speakers[1].person->fullName)});
  }
  return planned;
}

}  // namespace nuvaro::bench
