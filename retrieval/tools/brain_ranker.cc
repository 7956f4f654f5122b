/*
 * Resolves the names of a look-up to the spellings the memory knows, and ranks candidate items by
 * the character pairs they share with the task. Names are matched through companyKey and item text
 * through matchText, so differing spellings can still meet. resolveSubject narrows step by step,
 * from company to project to person, and the first name that fails ends it with the stop that
 * matchKnownName hands back as its error. rank prepares the task's text and pairs once and gives
 * them to lexical for each item. No state is kept between calls.
 */
#include "retrieval/tools/brain_ranker.h"

#include <algorithm>
#include <cmath>
#include <expected>
#include <unicode/uchar.h>
#include <utility>

#include "core/memory/brain_name.h"
#include "platform/text/case_mapping.h"
#include "platform/text/graphemes.h"
#include "platform/text/normalization.h"
#include "platform/text/utf8.h"

namespace nuvaro::retrieval::BrainRanker {
namespace {

char32_t firstScalar(std::string_view character) { return platform::decodeScalar(character, 0).scalar; }

// Decimal digits are not alphabetic in Unicode, so the numeric value test is what keeps them. Only
// the first scalar counts, so a letter followed by combining marks passes as a whole.
bool isLetterOrNumber(std::string_view character) {
  const auto scalar = static_cast<UChar32>(firstScalar(character));
  return u_hasBinaryProperty(scalar, UCHAR_ALPHABETIC) || u_getNumericValue(scalar) != U_NO_NUMERIC_VALUE;
}

bool isHiraganaOnly(std::string_view character) {
  for (char32_t scalar : platform::scalars(character)) {
    // The long vowel mark U+30FC lies outside this range, so a character made of it does not count
    // as hiragana.
    if (scalar < 0x3041 || scalar > 0x309F) return false;
  }
  return true;
}

std::string stoppedKind(core::BrainAppliesTo kind) { return std::string(rawValue(kind)); }

BrainNameCandidate candidateOf(const store::BrainKnownName& name) {
  return BrainNameCandidate{stoppedKind(name.kind), name.name, name.company};
}

// The matching entries of `names` for `name`, or the stop.
std::expected<std::vector<store::BrainKnownName>, BrainSubjectResolution> matchKnownName(
    std::string_view name, const std::vector<store::BrainKnownName>& names) {
  const std::string key = core::BrainName::companyKey(name);
  // An empty key would equal the key of any known name that also reduces to nothing, and
  // similarKnownNames would find it inside every other key. Stopping here, without candidates,
  // prevents both.
  if (key.empty()) return std::unexpected(BrainSubjectResolution::stopped(BrainStopReason::unknownSubject));
  std::vector<store::BrainKnownName> matches;
  for (const store::BrainKnownName& known : names) {
    // Several entries may share a key, for instance one name under two companies. All are
    // returned, and resolveSubject decides whether that is ambiguous.
    if (core::BrainName::companyKey(known.name) == key) matches.push_back(known);
  }
  if (!matches.empty()) return matches;
  return std::unexpected(
      BrainSubjectResolution::stopped(BrainStopReason::unknownSubject, similarKnownNames(key, names)));
}

// Companies are compared by exact spelling, not by key, so the list must hold spellings taken from
// the known names, as namesOf gives them. A name without a company counts as empty text. An empty
// list keeps nothing, which differs from not filtering.
std::vector<store::BrainKnownName> withCompanyAmong(const std::vector<store::BrainKnownName>& names,
                                                    const std::vector<std::string>& companies) {
  std::vector<store::BrainKnownName> kept;
  for (const store::BrainKnownName& name : names) {
    const std::string company = name.company.value_or("");
    if (std::find(companies.begin(), companies.end(), company) != companies.end()) kept.push_back(name);
  }
  return kept;
}

std::vector<std::string> namesOf(const std::vector<store::BrainKnownName>& names) {
  std::vector<std::string> texts;
  for (const store::BrainKnownName& name : names) texts.push_back(name.name);
  return texts;
}

}  // namespace

std::string matchText(std::string_view text) {
  // Folding comes before the filter, so full-width and capital forms meet their plain ones: "AB-1"
  // and "ab 1" both end as "ab1". Dropping the separators also makes the characters around them
  // neighbours, which textPairs then pairs.
  const std::string folded = platform::lowercased(platform::nfkc(text));
  std::string kept;
  for (std::string_view character : platform::graphemes(folded)) {
    if (isLetterOrNumber(character)) kept += character;
  }
  return kept;
}

std::set<std::string> textPairs(std::string_view text) {
  // The characters below are views into this string, so it must stay alive until the pairs are
  // copied out.
  const std::string match = matchText(text);
  const std::vector<std::string_view> characters = platform::graphemes(match);
  std::set<std::string> pairs;
  for (std::size_t index = 1; index < characters.size(); ++index) {
    // Pairs purely in hiragana are left out of the ratio. Three hiragana followed by a kanji give
    // a single pair, the last hiragana with the kanji.
    if (isHiraganaOnly(characters[index - 1]) && isHiraganaOnly(characters[index])) continue;
    pairs.insert(std::string(characters[index - 1]) + std::string(characters[index]));
  }
  return pairs;
}

Lexical lexical(const core::BrainItem& item, std::string_view taskMatchText, const std::set<std::string>& taskPairs) {
  Lexical result;
  const std::string topic = matchText(item.topic);
  // An empty topic would be found in any text, hence the check before the search.
  result.isTopicInTask = !topic.empty() && taskMatchText.find(topic) != std::string_view::npos;
  std::set<std::string> pairs = textPairs(item.statement);
  // The three texts form one set, so a pair repeated across them counts once in both parts of the
  // ratio.
  pairs.merge(textPairs(item.reason));
  pairs.merge(textPairs(item.premise));
  if (!pairs.empty()) {
    std::size_t shared = 0;
    for (const std::string& pair : pairs) shared += taskPairs.contains(pair) ? 1 : 0;
    result.ratio = static_cast<double>(shared) / static_cast<double>(pairs.size());
  }
  return result;
}

std::vector<Ranked> rank(const std::vector<core::BrainItem>& items, std::string_view task, std::size_t limit) {
  const std::string taskText = matchText(task);
  const std::set<std::string> taskPairs = textPairs(task);
  std::vector<Ranked> kept;
  for (const core::BrainItem& item : items) {
    const Lexical match = lexical(item, taskText, taskPairs);
    double bonus = 0;
    if (match.isTopicInTask) {
      bonus = topicBonus;
    } else if (match.ratio < keepThreshold) {
      continue;
    }
    // A project item with ratio 0.5 and a topic hit scores 0.5 * 6 + 3 + 2 = 8. The scope value is
    // used as an index, so the order of the enum and of scopeBonus must agree.
    const double score = (match.ratio * ratioWeight + bonus) + scopeBonus[static_cast<std::size_t>(item.scope.appliesTo)];
    kept.push_back({item, match, score});
  }
  // Items with equal scores keep their input order, so the order of `items` acts as the tie-break.
  std::stable_sort(kept.begin(), kept.end(), [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
  std::set<std::string> keys;
  std::vector<Ranked> result;
  for (Ranked& ranked : kept) {
    if (result.size() == limit) break;
    // Runs after sorting, so the best scored of several equal statements survives. Repeats do not
    // use up the limit. Statements without letters or numbers share the empty key and count as
    // repeats of each other.
    if (!keys.insert(matchText(ranked.item.statement)).second) continue;
    result.push_back(std::move(ranked));
  }
  return result;
}

std::vector<store::BrainKnownName> knownNames(const std::vector<store::BrainKnownName>& names,
                                              core::BrainAppliesTo kind) {
  std::vector<store::BrainKnownName> kept;
  for (const store::BrainKnownName& name : names) {
    if (name.kind == kind) kept.push_back(name);
  }
  return kept;
}

std::set<std::string> namePairs(std::string_view key) {
  const std::vector<std::string_view> characters = platform::graphemes(key);
  std::set<std::string> pairs;
  if (characters.size() == 1) pairs.insert(std::string(characters[0]));
  for (std::size_t index = 1; index < characters.size(); ++index) {
    pairs.insert(std::string(characters[index - 1]) + std::string(characters[index]));
  }
  return pairs;
}

std::vector<BrainNameCandidate> similarKnownNames(std::string_view key,
                                                  const std::vector<store::BrainKnownName>& names) {
  struct Scored {
    const store::BrainKnownName* name;
    double score;
  };
  const std::set<std::string> keyPairs = namePairs(key);
  const auto keyLength = static_cast<double>(platform::graphemeCount(key));
  std::vector<Scored> scored;
  for (const store::BrainKnownName& name : names) {
    const std::string other = core::BrainName::companyKey(name.name);
    if (other.empty()) continue;
    if (other.find(key) != std::string::npos || std::string_view(key).find(other) != std::string_view::npos) {
      const double difference = std::abs(static_cast<double>(platform::graphemeCount(other)) - keyLength);
      // Containment scores above 1, while the pair score below cannot exceed 1, so contained names
      // come first. A length difference of 1 gives 1.5 and one of 3 gives 1.25, favouring the
      // closest length.
      scored.push_back({&name, 1.0 + 1.0 / (difference + 1)});
      continue;
    }
    const std::set<std::string> otherPairs = namePairs(other);
    if (keyPairs.empty() || otherPairs.empty()) continue;
    std::size_t shared = 0;
    for (const std::string& pair : otherPairs) shared += keyPairs.contains(pair) ? 1 : 0;
    // Dice coefficient of the two pair sets: "abcd" and "abce" share 2 of 3 pairs each, giving 2 *
    // 2 / 6 = 0.67, which passes the threshold.
    const double dice = 2.0 * static_cast<double>(shared) / static_cast<double>(keyPairs.size() + otherPairs.size());
    if (dice >= similarNameThreshold) scored.push_back({&name, dice});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    // Equal scores are ordered by normalised name, so the candidates cut off at the maximum do not
    // depend on list order unless the names are equal too.
    return platform::nfc(a.name->name) < platform::nfc(b.name->name);
  });
  std::vector<BrainNameCandidate> candidates;
  for (const Scored& entry : scored) {
    if (candidates.size() == maxNameCandidates) break;
    candidates.push_back(candidateOf(*entry.name));
  }
  return candidates;
}

BrainSubjectResolution resolveSubject(const std::optional<std::string>& company,
                                      const std::optional<std::string>& project,
                                      const std::optional<std::string>& counterpart,
                                      const std::optional<std::string>& counterpartCompany, bool includeSuperseded,
                                      const std::vector<store::BrainKnownName>& known) {
  std::vector<std::string> companies;
  if (company) {
    auto matched = matchKnownName(*company, knownNames(known, core::BrainAppliesTo::company));
    if (!matched) return matched.error();
    companies = namesOf(*matched);
  }
  std::vector<std::string> projects;
  if (project) {
    auto matched = matchKnownName(*project, withCompanyAmong(knownNames(known, core::BrainAppliesTo::project), companies));
    if (!matched) return matched.error();
    projects = namesOf(*matched);
  }
  const std::string person = counterpart ? core::BrainName::normalized(*counterpart) : std::string();
  // Without a person the counterpart's company is ignored, even when given.
  if (person.empty()) return BrainSubjectResolution::resolvedWith({companies, projects, {}, includeSuperseded});

  // Unset means people of any company. The counterpart's own company wins over the subject's
  // companies, and when neither exists this must stay unset, because an empty list would filter
  // out everyone.
  std::optional<std::vector<std::string>> personCompanies;
  const std::string personCompany = counterpartCompany ? core::BrainName::normalized(*counterpartCompany) : std::string();
  if (!personCompany.empty()) {
    auto matched = matchKnownName(personCompany, knownNames(known, core::BrainAppliesTo::company));
    if (!matched) return matched.error();
    personCompanies = namesOf(*matched);
  } else if (!companies.empty()) {
    personCompanies = companies;
  }
  const std::vector<store::BrainKnownName> people = knownNames(known, core::BrainAppliesTo::counterpart);
  auto matched = matchKnownName(person, personCompanies ? withCompanyAmong(people, *personCompanies) : people);
  if (!matched) return matched.error();

  std::set<std::string> companyKeys;
  for (const store::BrainKnownName& name : *matched) {
    // Keys are compared, so two spellings of one company do not make a person ambiguous. A person
    // listed both with a company and without one does, as the missing company gets the key of
    // empty text.
    companyKeys.insert(core::BrainName::companyKey(name.company.value_or("")));
  }
  if (companyKeys.size() > 1) {
    std::vector<BrainNameCandidate> candidates;
    for (const store::BrainKnownName& name : *matched) {
      if (candidates.size() == maxNameCandidates) break;
      candidates.push_back({"counterpart", name.name, name.company});
    }
    return BrainSubjectResolution::stopped(BrainStopReason::ambiguous, std::move(candidates));
  }
  std::vector<core::BrainPerson> found;
  // Every matching spelling is passed on, not just the first, so the read covers each form the
  // memory holds.
  for (const store::BrainKnownName& name : *matched) found.push_back({name.name, name.company});
  return BrainSubjectResolution::resolvedWith({companies, projects, std::move(found), includeSuperseded});
}

}  // namespace nuvaro::retrieval::BrainRanker
