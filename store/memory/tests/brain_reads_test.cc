// The reader's memory views over rows written by the importer.
#include "store/reader/brain_reads.h"

#include <gtest/gtest.h>

#include "store/memory/brain_item_writes.h"
#include "store/memory/tests/memory_fixture.h"

namespace nuvaro::store {
namespace {

using core::BrainEffectiveStatus;
using testing::claim;
using testing::kDay;
using testing::kNow;
using testing::source;
using Filter = BrainItemMatch::Filter;

class BrainReadsTest : public testing::MemoryStoreTest {
 protected:
  // Imports one company-scoped claim and returns its item id. The topic is fixed, so items that
  // should not conflict need different companies.
  platform::UUID company(std::string externalID, std::string statement, std::string companyName,
                         bool confidential = false) {
    core::BrainSource brainSource =
        source(std::move(externalID), {claim(std::move(statement), "価格", core::BrainAppliesTo::company)});
    brainSource.context.company = std::move(companyName);
    if (confidential) brainSource.confidentiality = core::BrainConfidentiality::customerConfidential;
    return imported(brainSource).itemIDs.at(0);
  }
  BrainItemPage page(BrainItemMatch match, platform::Date now = kNow) {
    auto result = brainItemPage(reader(), match, now);
    // A read error fails the test here, and the caller gets an empty page to go on with.
    EXPECT_TRUE(result.has_value());
    return result.value_or(BrainItemPage{});
  }
};

// Follows next until it is empty. Five items at two per page give 文0 and 文1, then 文2 and 文3, then
// 文4 with no next; a repeated or skipped item would change the collected list.
TEST_F(BrainReadsTest, PagesFollowUpdateOrderAndNeverRepeatOrSkip) {
  for (int index = 0; index < 5; ++index) {
    // Later imports get earlier update times, so newest first is the same as index order. Separate
    // topics keep the items from conflicting.
    imported(source("s" + std::to_string(index), {claim("文" + std::to_string(index), "話題" + std::to_string(index))}),
             kNow - index);
  }
  std::vector<std::string> seen;
  std::optional<Position> after;
  do {
    const BrainItemPage one = page({Filter::all, std::nullopt, std::nullopt, after, 2, std::nullopt});
    for (const BrainEntry& entry : one.entries) seen.push_back(entry.item.statement);
    after = one.next;
  } while (after);
  EXPECT_EQ(seen, (std::vector<std::string>{"文0", "文1", "文2", "文3", "文4"}));
  EXPECT_TRUE(page({Filter::all, std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt}).entries.empty());
  // The limit equals the number of items: a full last page must not announce another one.
  EXPECT_FALSE(page({Filter::all, std::nullopt, std::nullopt, std::nullopt, 5, std::nullopt}).next.has_value());
  // An empty id list matches nothing, whereas no list at all means no restriction by id.
  EXPECT_TRUE(page({Filter::all, std::nullopt, std::vector<platform::UUID>{}, std::nullopt, 5, std::nullopt})
                  .entries.empty());
}

TEST_F(BrainReadsTest, TermsMatchLiterallyAndBlankTermsMatchEverything) {
  imported(source("a", {claim("100%確実")}));
  imported(source("b", {claim("1000確実", "別")}));
  struct Case {
    std::string term;
    std::size_t count;
  };
  // As LIKE wildcards, % and _ would match both statements. Taken literally, % is found in
  // "100%確実" alone and _ in neither.
  for (const Case& c : {Case{"%", 1}, Case{"  ", 2}, Case{"_", 0}, Case{"確実", 2}}) {
    EXPECT_EQ(page({Filter::all, c.term, std::nullopt, std::nullopt, 10, std::nullopt}).entries.size(), c.count)
        << c.term;
  }
}

TEST_F(BrainReadsTest, ATermPagesItsItemsNewestFirst) {
  // Seven items say the common word, the sixth also the rare one; the
  // two-character word is in a statement and a topic, the ASCII word in capitals.
  for (int index = 0; index < 7; ++index) {
    imported(source("c" + std::to_string(index),
                    {claim("見積の返信 " + std::to_string(index) + (index == 5 ? " 稀少語" : ""),
                           index == 2 ? "見積" : "返信")}),
             kNow - index);
  }
  imported(source("x", {claim("PDF を送る", "資料")}), kNow - 10);
  struct Case {
    std::string term;
    std::int64_t limit;
    std::vector<std::string> statements;
    bool hasNext;
  };
  // A limit of 7 meets exactly seven matches, so there is no next page even though an older item
  // without the word exists. The rare word must be found behind five newer items that lack it, and
  // "pdf" must find the capitals.
  const std::vector<Case> cases{
      {"返信", 3, {"見積の返信 0", "見積の返信 1", "見積の返信 2"}, true},
      {"返信", 7, {"見積の返信 0", "見積の返信 1", "見積の返信 2", "見積の返信 3", "見積の返信 4",
                   "見積の返信 5 稀少語", "見積の返信 6"}, false},
      {"稀少語", 3, {"見積の返信 5 稀少語"}, false},
      {"見積", 2, {"見積の返信 0", "見積の返信 1"}, true},
      {"pdf", 3, {"PDF を送る"}, false},
      {"無い語", 3, {}, false},
  };
  for (const Case& c : cases) {
    const BrainItemPage one = page({Filter::all, c.term, std::nullopt, std::nullopt, c.limit, std::nullopt});
    std::vector<std::string> statements;
    for (const BrainEntry& entry : one.entries) statements.push_back(entry.item.statement);
    EXPECT_EQ(statements, c.statements) << c.term << " " << c.limit;
    EXPECT_EQ(one.next.has_value(), c.hasNext) << c.term << " " << c.limit;
  }
  // The next page of a term goes on after the last item of the first.
  const BrainItemPage first = page({Filter::all, "返信", std::nullopt, std::nullopt, 3, std::nullopt});
  // The position returned by the first page, which ended at item 2, goes in as the starting point,
  // so item 3 comes first.
  const BrainItemPage second = page({Filter::all, "返信", std::nullopt, first.next, 3, std::nullopt});
  ASSERT_FALSE(second.entries.empty());
  EXPECT_EQ(second.entries.front().item.statement, "見積の返信 3");
}

// The plain scan is the reference. The kept order, the kept order with texts, and the nearby walk
// must each give the same entries and the same next position for every filter, term and limit.
TEST_F(BrainReadsTest, APageFromTheKeptOrderIsThePageOfTheScan) {
  // Items of equal and of different update times, one confidential, one
  // forgotten; the common word in most, the rare one in one.
  for (int index = 0; index < 12; ++index) {
    // Integer division gives items 0 and 1 the same time, 2 and 3 the next, and so on. Paging
    // therefore has to break ties in the same way on all paths, or items at a page border would
    // repeat or vanish.
    imported(source("k" + std::to_string(index),
                    {claim("見積の返信 " + std::to_string(index) + (index == 9 ? " 稀少語" : ""), "返信")}),
             kNow - index / 2);
  }
  company("secret", "見積の秘密", "秘密商事", true);
  const platform::UUID gone = company("gone", "見積の忘れた件", "忘却商事");
  ASSERT_TRUE(forgetBrainItem(*store_, gone, std::nullopt, kNow).value_or(false));
  imported(source("pdf", {claim("PDF を送る", "資料")}), kNow - 20);
  // Taken after the last write, since the order has to describe the same rows as the scan it is
  // compared with.
  const auto order = brainItemOrder(reader());
  ASSERT_TRUE(order.has_value());
  // With the items' texts kept beside the order, and with the walk of the
  // first batch alone, which gives a page or leaves it to the texts.
  const auto texts = brainItemTexts(reader(), **order);
  ASSERT_TRUE(texts.has_value());
  for (const Filter filter : {Filter::all, Filter::active}) {
    // The terms cover no term, a common, a rare and an absent word, a lower-case spelling, a word
    // padded with an ASCII and a full-width space, and "返信 1", which occurs in the statements
    // numbered 1, 10 and 11.
    for (const std::optional<std::string>& term :
         {std::optional<std::string>(), std::optional<std::string>("見積"), std::optional<std::string>("稀少語"),
          std::optional<std::string>("無い"), std::optional<std::string>("pdf"), std::optional<std::string>(" 稀少語　"),
          std::optional<std::string>("返信 1")}) {
      // One item per page crosses every tie, and 20 is more than the 15 items stored, so
      // everything fits on a single page.
      for (const std::int64_t limit : {1, 5, 20}) {
        std::optional<Position> after;
        // Bounds the loop: 15 items at one per page need fewer than 20 pages, so a next position
        // that never ended could not hang the test.
        int pages = 0;
        do {
          SCOPED_TRACE(term.value_or("-") + " " + std::to_string(limit));
          // The empty company list keeps the confidential item out of the results, so all paths
          // have to apply that rule as well.
          const BrainItemMatch match{filter, term, std::nullopt, after, limit, std::vector<std::string>{}};
          const BrainItemPage scanned = page(match);
          auto kept = brainItemPage(reader(), match, kNow, **order);
          ASSERT_TRUE(kept.has_value());
          EXPECT_EQ(*kept, scanned);
          auto withTexts = brainItemPage(reader(), match, kNow, **order, texts->get());
          ASSERT_TRUE(withTexts.has_value());
          EXPECT_EQ(*withTexts, scanned);
          auto nearby = brainItemPageNearby(reader(), match, kNow, **order);
          ASSERT_TRUE(nearby.has_value());
          // The nearby walk may decline to give a page; only a page it does return is compared.
          if (*nearby) {
            EXPECT_EQ(**nearby, scanned);
          }
          // Every path continues from the scan's position, so one wrong page does not shift the
          // comparisons after it.
          after = scanned.next;
        } while (after && ++pages < 20);
      }
    }
  }
}

// Status is worked out for the time passed to the read, not stored: the claim valid until kNow + 1
// day counts as active at kNow and as gone at kNow + 2 days, with no write in between.
TEST_F(BrainReadsTest, FiltersAndCountsUseTheShownStatus) {
  core::BrainClaim expiring = claim("今月は値上げしない", "価格");
  expiring.validUntil = kNow + kDay;
  imported(source("a", {expiring}));
  core::BrainClaim broad = claim("何でも確認する", "確認");
  broad.durability = core::BrainDurability::unspecified;
  imported(source("b", {broad}));  // pending review

  auto counts = brainItemCounts(reader(), {}, kNow);
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ((*counts)[Filter::active], 1);
  EXPECT_EQ((*counts)[Filter::pending], 1);
  EXPECT_EQ((*counts)[Filter::all], 2);
  auto later = brainItemCounts(reader(), {}, kNow + 2 * kDay);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ((*later)[Filter::gone], 1);
  EXPECT_EQ(page({Filter::gone, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt}, kNow + 2 * kDay)
                .entries.at(0)
                .item.status,
            BrainEffectiveStatus::expired);
  // 91 days without evidence: the pending item is gone too.
  EXPECT_EQ(page({Filter::pending, std::nullopt, std::nullopt, std::nullopt, 10, std::nullopt}, kNow + 91 * kDay)
                .entries.size(),
            0u);
}

TEST_F(BrainReadsTest, ConfidentialItemsShowOnlyForTheirCompany) {
  const platform::UUID secret = company("a", "値引きは5%まで", "株式会社アルファ", true);
  company("b", "請求は月末", "ベータ");
  // An empty company list withholds every confidential item and leaves the one open item, while
  // std::nullopt applies no such restriction.
  EXPECT_EQ(page({Filter::all, std::nullopt, std::nullopt, std::nullopt, 10, std::vector<std::string>{}}).entries.size(),
            1u);
  EXPECT_EQ(page({}).entries.size(), 0u);  // limit 0
  // The lookup finds the stored spelling even though the name is asked for with a different
  // company form. That stored spelling is what the page and detail reads are given.
  auto spellings = brainCompanySpellings(reader(), std::string("アルファ社"));
  ASSERT_TRUE(spellings.has_value());
  EXPECT_EQ(*spellings, std::vector<std::string>{"株式会社アルファ"});
  EXPECT_EQ(page({Filter::all, std::nullopt, std::nullopt, std::nullopt, 10, *spellings}).entries.size(), 2u);

  // A withheld item looks just like one that does not exist: the read succeeds and holds no entry.
  // Leaving out the list, as in the last check, shows it.
  EXPECT_FALSE(brainEntryDetail(reader(), secret, kNow, std::vector<std::string>{})->has_value());
  EXPECT_TRUE(brainEntryDetail(reader(), secret, kNow, *spellings)->has_value());
  EXPECT_TRUE(brainEntryDetail(reader(), secret, kNow)->has_value());
}

// An open item replaces a confidential one of the same company. Whoever may not see the old
// statement still learns that one related item is withheld, and gets no text of it.
TEST_F(BrainReadsTest, DetailCountsWithheldRelatedItemsAndTheForgetCount) {
  core::BrainSource old = source("a", {claim("見積は3日以内", "見積", core::BrainAppliesTo::company)});
  old.context.company = "アルファ";
  old.confidentiality = core::BrainConfidentiality::customerConfidential;
  const platform::UUID replaced = imported(old).itemIDs.at(0);
  core::BrainClaim newer = claim("見積は当日", "見積", core::BrainAppliesTo::company);
  newer.supersedes = true;
  core::BrainSource replacing = source("b", {newer});
  replacing.context.company = "アルファ";
  const platform::UUID id = imported(replacing).itemIDs.at(0);

  auto hidden = brainEntryDetail(reader(), id, kNow, std::vector<std::string>{});
  ASSERT_TRUE(hidden.has_value() && hidden->has_value());
  EXPECT_TRUE((*hidden)->replaced.empty());
  EXPECT_EQ((*hidden)->withheld, 1);
  auto shown = brainEntryDetail(reader(), id, kNow, std::vector<std::string>{"アルファ"});
  ASSERT_TRUE(shown.has_value() && shown->has_value());
  EXPECT_EQ((*shown)->replaced, std::vector<std::string>{"見積は3日以内"});
  EXPECT_EQ((*shown)->replacedItemID(), replaced);
  EXPECT_EQ((*shown)->withheld, 0);

  imported(source("c", {claim("見積は当日", "見積", core::BrainAppliesTo::global)}));
  // The item itself is not counted, only others that would be forgotten with it. The fallback of
  // -1 keeps a read error from passing as 0.
  EXPECT_EQ(brainForgetCount(reader(), {id}).value_or(-1), 0);  // another scope, another fingerprint
  EXPECT_EQ(brainForgetCount(reader(), {}).value_or(-1), 0);
}

TEST_F(BrainReadsTest, DetailListsEverySourceTheShownItemCounts) {
  platform::UUID id;
  for (int index = 0; index < 7; ++index) {
    // Source s0 is dated seven days before kNow and s6 one day before, which makes s6 the newest
    // evidence.
    const core::BrainSource cited = source("s" + std::to_string(index), {claim("朝会は9時")}, 1, "hash",
                                           kNow - (7 - index) * kDay);
    // Each import repeats the same claim and adds its source to one item, so the id from the last
    // round stands for all seven.
    id = imported(cited).itemIDs.at(0);
  }
  auto detail = brainEntryDetail(reader(), id, kNow, std::nullopt);
  ASSERT_TRUE(detail.has_value() && detail->has_value());
  const BrainEntryDetail& found = **detail;
  ASSERT_EQ(found.sources.size(), 7u);
  EXPECT_EQ(found.sources.front().externalID, "s6");  // newest first
  EXPECT_EQ(found.sources.back().externalID, "s0");
  // The item itself shows the first five and counts the rest.
  EXPECT_EQ(found.entry.item.sources,
            std::vector<core::BrainSourceRef>(found.sources.begin(), found.sources.begin() + 5));
  // Seven sources less the five listed leaves 2.
  EXPECT_EQ(found.entry.item.moreSources, 2);
}

TEST_F(BrainReadsTest, KnownNamesAndCandidates) {
  company("a", "値引きしない", "アルファ");
  core::BrainSource person = source("p", {claim("田中さんには敬語", "挨拶", core::BrainAppliesTo::counterpart)});
  person.context.counterpart = core::BrainPerson{"田中", std::nullopt};
  imported(person);
  imported(source("g", {claim("全体の方針", "全体")}));

  auto names = brainKnownNames(reader());
  ASSERT_TRUE(names.has_value());
  // Only scoped items contribute names; the global one adds none.
  EXPECT_EQ(*names, (std::vector<BrainKnownName>{{core::BrainAppliesTo::company, "アルファ", std::nullopt},
                                                 {core::BrainAppliesTo::counterpart, "田中", std::nullopt}}));

  // With no names asked for, only the global item applies.
  auto none = brainCandidates(reader(), {}, kNow);
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->size(), 1u);
  EXPECT_EQ(none->at(0).statement, "全体の方針");
  // Naming the company and the person adds their items to the global one, which is always included
  // here: 1 + 1 + 1 = 3.
  auto all = brainCandidates(reader(), {{"アルファ"}, {}, {core::BrainPerson{"田中", std::nullopt}}, false}, kNow);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 3u);
  // A person asked for with a company does not match one stored without.
  auto other = brainCandidates(reader(), {{}, {}, {core::BrainPerson{"田中", "アルファ"}}, false}, kNow);
  ASSERT_TRUE(other.has_value());
  // Only the global item is left, since the person asked for carries a company and the stored one
  // does not.
  EXPECT_EQ(other->size(), 1u);
}

}  // namespace
}  // namespace nuvaro::store
