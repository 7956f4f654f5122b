// The word lists and line templates the generator builds conversations from:
// counterparts with their people and projects, the meeting applications,
// topics, day phrases and Japanese and English lines of each kind.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace nuvaro::bench {

enum class Language { ja, en };

// Someone on the other side: the name others use when speaking to them
// ("田中", "Emily") and the full name the user may type for them.
struct Person {
  std::string_view spokenName;
  std::string_view fullName;
};

// An application meetings run in, with the window titles it shows.
struct MeetingApp {
  std::string_view bundleID;
  std::string_view name;
  std::array<std::string_view, 2> windowTitles;
};

// A recurring other party: the counterpart text enrichment gives, the
// company named in conversations, its people, its projects, the language
// spoken with it and the application its meetings mostly use.
struct Counterpart {
  std::string_view name;
  std::string_view company;
  Language language = Language::ja;
  std::array<Person, 3> people;
  std::array<std::string_view, 2> projects;
  std::size_t usualApp = 0;  // index into meetingApps()
};

// A period said in a line, and how many days after the conversation's day it
// falls (none: no single day).
struct DayPhrase {
  std::string_view text;
  int daysAfter = -1;
};

// The kinds of line a conversation is built from.
enum class LineKind {
  body,          // ordinary talk
  commitment,    // someone promises to do something
  decision,      // an event: something was decided
  plan,          // an event: something is planned
  fact,          // an event: something is stated as fact
  introduction,  // a speaker says their own name
  reference,     // the user addresses a speaker by name
  answer,        // the addressed speaker answers
  greeting,      // opening or closing
};

// A line with slots and, for commitments, events and summaries, the derived
// text enrichment would keep. Slots: {P} project, {C} company, {N} person's
// spoken name, {T} topic, {D} day phrase, {X} number.
struct LineTemplate {
  std::string_view line;
  std::string_view derived;
};

std::span<const Counterpart> counterparts();
// The 550 counterparts met now and then as a history grows (300 Japanese
// and 250 English companies, made from name parts), each with three people
// and two projects; people's spoken names repeat across companies.
std::span<const Counterpart> occasionalCounterparts();
std::span<const MeetingApp> meetingApps();
std::span<const std::string_view> topics(Language language);
std::span<const DayPhrase> dayPhrases(Language language);
std::span<const LineTemplate> lineTemplates(Language language, LineKind kind);
// Summary sentences ({P}, {C}, {T}, {D} slots) and session titles.
std::span<const LineTemplate> summaryTemplates(Language language);
std::span<const std::string_view> titleTemplates(Language language, bool isMemo);
// Short words spoken before a line ("えーと、", "So, ").
std::span<const std::string_view> fillers(Language language);

}  // namespace nuvaro::bench
