/*
 * Draws all sources in memory first, then imports them in batches and collects the ids of the
 * stored items in import order. Two later passes change part of that result: a second version of
 * some sources with one claim fewer, then the forgetting of items picked by their position among
 * the collected ids. The random state is used only while the sources are built; the later passes
 * go by fixed steps. Adding or moving a draw therefore changes the sources built after it.
 */
#include "bench/generator/memory_items.h"

#include <array>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/brain_source.h"
#include "platform/sql/connection.h"
#include "platform/time/date.h"
#include "platform/uuid/uuid.h"
#include "store/memory/brain_importer.h"
#include "store/memory/brain_item_writes.h"

namespace nuvaro::bench {
namespace {

using core::BrainAppliesTo;

constexpr std::int64_t kDayMilliseconds = 86400000;
constexpr std::int64_t kSourcesPerTransaction = 500;

constexpr std::array<std::string_view, 12> kCompanyStems{"アルファ", "ベータ", "ガンマ", "デルタ", "イプシロン", "ゼータ",
                                                         "エータ", "シータ", "イオタ", "カッパ", "ラムダ", "ミュー"};
// The empty entry leaves a name without a form, so "アルファ7" and "アルファ7商事" can both turn up.
constexpr std::array<std::string_view, 4> kCompanyForms{"株式会社", "", "商事", "工業"};
constexpr std::array<std::string_view, 8> kProjects{"刷新", "移行", "導入", "改善", "展開", "調査", "統合", "保守"};
constexpr std::array<std::string_view, 10> kFamilyNames{"田中", "佐藤", "鈴木", "高橋", "伊藤",
                                                        "渡辺", "山本", "中村", "小林", "加藤"};
constexpr std::array<std::string_view, 16> kTopics{"見積", "返信", "議事録", "納期", "価格", "契約", "請求", "挨拶",
                                                   "会議", "資料", "報告", "確認", "値引き", "支払条件", "品質", "連絡"};
constexpr std::array<std::string_view, 12> kSubjects{"見積は", "返信は", "議事録は", "納期の相談は", "価格の話は",
                                                     "契約書は", "請求書は", "会議の案内は", "資料は", "報告は",
                                                     "確認の連絡は", "値引きの相談は"};
constexpr std::array<std::string_view, 12> kPredicates{
    "税込で出す", "翌営業日までに返す", "当日中に共有する", "二週間前に伝える", "上長と決める", "先方の書式に合わせる",
    "月末にまとめる", "三日前に送る", "要点を三行で書く", "数字を先に示す", "電話でも伝える", "記録に残す"};
constexpr std::array<std::string_view, 6> kGreetings{"いつもお世話になっております", "お疲れさまです", "ご無沙汰しております",
                                                     "先日はありがとうございました", "取り急ぎご連絡です",
                                                     "引き続きよろしくお願いいたします"};

template <std::size_t N>
std::string pickText(SeededRandom& random, const std::array<std::string_view, N>& items) {
  return std::string(random.pick(std::span<const std::string_view>(items)));
}

// One of about 300 companies: a stem, a number and now and then a company
// form, so that one company is spelled two ways.
std::string companyName(SeededRandom& random) {
  const std::uint64_t number = random.below(25);
  std::string name = std::string(kCompanyStems[random.below(kCompanyStems.size())]) + std::to_string(number);
  const std::string form = pickText(random, kCompanyForms);
  // This form goes in front of the name, the others behind it: "株式会社アルファ7" but "アルファ7工業".
  return form == "株式会社" ? form + name : name + form;
}

// Builds the common case, a standing decision or principle of one's own; sourceFor then overwrites
// some fields for the rarer kinds. The serial number keeps statements apart: 12 subjects and 12
// predicates give just 144 texts, so 300 claims would repeat without it.
core::BrainClaim claimFor(SeededRandom& random, BrainAppliesTo appliesTo, std::int64_t serial) {
  core::BrainClaim claim;
  claim.kind = random.chance(500) ? core::BrainKind::decision : core::BrainKind::principle;
  claim.actor = core::BrainActor::self;
  claim.topic = pickText(random, kTopics);
  claim.statement = pickText(random, kSubjects) + pickText(random, kPredicates) + "（" + std::to_string(serial) + "）";
  if (random.chance(400)) claim.reason = "相手の手間を減らすため";
  if (random.chance(150)) claim.premise = "先方が急いでいるとき";
  claim.durability = core::BrainDurability::standing;
  claim.appliesTo = appliesTo;
  if (random.chance(300)) claim.purposes = {core::BrainPurpose::emailReply};
  if (random.chance(100)) claim.supersedes = true;
  return claim;
}

// One source: its context, confidentiality and one to three claims.
core::BrainSource sourceFor(SeededRandom& random, std::int64_t index, std::int64_t& serial,
                            std::int64_t nowMilliseconds) {
  core::BrainSource source;
  // Between 1 and 80 days before the import time, so a source does not occur after it is imported.
  const std::int64_t occurredAt = nowMilliseconds - random.between(kDayMilliseconds, 80 * kDayMilliseconds);
  // The id comes from the source's index and the version starts at 1. The newer version written
  // later keeps this id and raises the version to 2.
  source.origin = {"nuvaro-meeting", "generated-" + std::to_string(index), 1,
                   platform::dateFromMillisecondsSince1970(occurredAt), random.chance(30)};
  source.summary = "生成された会話 " + std::to_string(index);
  source.context.company = companyName(random);
  if (random.chance(400)) source.context.project = pickText(random, kProjects) + "案件";
  // Uses the company drawn above, so the company must be set before the counterpart.
  if (random.chance(500)) source.context.counterpart = core::BrainPerson{pickText(random, kFamilyNames), source.context.company};
  if (random.chance(80)) source.confidentiality = core::BrainConfidentiality::customerConfidential;
  std::ostringstream hash;
  hash << "generated-" << index;
  // A text made from the index rather than a digest of the content. It differs from source to
  // source, and the newer version adds "-2" to differ from the first.
  source.contentHash = hash.str();

  const std::int64_t claims = random.between(1, 3);
  for (std::int64_t claimIndex = 0; claimIndex < claims; ++claimIndex) {
    // Mostly company-wide; a few global; project and person items where the
    // context has them.
    BrainAppliesTo appliesTo = BrainAppliesTo::company;
    // One roll chooses the scope, and a branch whose context is absent falls through to the next.
    // A roll of 20 gives a project item when there is a project, a counterpart item when there is
    // just a counterpart, and a company item when there is neither.
    const std::uint64_t roll = random.below(100);
    if (roll < 3) {
      appliesTo = BrainAppliesTo::global;
    } else if (roll < 40 && source.context.project) {
      appliesTo = BrainAppliesTo::project;
    } else if (roll < 70 && source.context.counterpart) {
      appliesTo = BrainAppliesTo::counterpart;
    }
    // `serial` runs on across sources: it numbers the statements and also tells writeMemoryItems
    // when enough claims exist.
    core::BrainClaim claim = claimFor(random, appliesTo, ++serial);
    // A second roll, independent of the scope, turns some claims into rarer kinds; from 20 upwards
    // the claim stays as built. A roll of 5 without a counterpart falls to the next branch and
    // clears the durability instead.
    const std::uint64_t shape = random.below(100);
    if (shape < 8 && source.context.counterpart) {
      claim.kind = core::BrainKind::communication;
      claim.appliesTo = BrainAppliesTo::counterpart;
      claim.durability = core::BrainDurability::unspecified;
      claim.adopted = true;
      claim.topic = "挨拶";
      // Replaces the numbered statement with one of six greetings, so these texts can repeat
      // across sources.
      claim.statement = pickText(random, kGreetings);
    } else if (shape < 14) {
      claim.durability = core::BrainDurability::unspecified;  // waits for review when broad
    } else if (shape < 20) {
      claim.actor = core::BrainActor::other;  // a reference
    }
    source.claims.push_back(std::move(claim));
  }
  return source;
}

GenerateError failure(std::string_view step, const store::BrainWriteError& error) {
  std::string detail = "memory items: " + std::string(step);
  // The SQL error is optional; without it the detail ends at the step name.
  if (error.sql) detail += ": " + platform::describe(*error.sql);
  return GenerateError{GenerateErrorKind::write, detail};
}

}  // namespace

std::expected<void, GenerateError> writeMemoryItems(store::Store& store, SeededRandom& random, std::int64_t itemCount,
                                                    std::int64_t nowMilliseconds) {
  const platform::Date now = platform::dateFromMillisecondsSince1970(nowMilliseconds);
  std::vector<core::BrainSource> sources;
  // Counts claims, not sources, and is compared with the target between sources. The last source
  // can pass the target by up to two: at 299 of 300, a source with three claims ends at 302. A
  // target of 0 builds no sources, and the loops below then do nothing.
  std::int64_t serial = 0;
  while (serial < itemCount) sources.push_back(sourceFor(random, static_cast<std::int64_t>(sources.size()), serial, nowMilliseconds));

  std::vector<platform::UUID> stored;
  for (std::size_t first = 0; first < sources.size(); first += kSourcesPerTransaction) {
    // Cuts the last batch to what is left: 1200 sources are written as 0 to 499, 500 to 999 and
    // 1000 to 1199.
    const std::size_t last = std::min(sources.size(), first + kSourcesPerTransaction);
    auto written = store.write([&](platform::Connection& db) -> std::expected<void, store::BrainWriteError> {
      for (std::size_t index = first; index < last; ++index) {
        auto imported = store::importBrainSource(db, sources[index], now);
        if (!imported) return std::unexpected(imported.error());
        // Filled from inside the write; if the write fails, the function returns below before
        // these ids are used.
        stored.insert(stored.end(), imported->itemIDs.begin(), imported->itemIDs.end());
      }
      return {};
    });
    if (!written) return std::unexpected(failure("import", written.error()));
  }
  // A newer version of some sources drops their last claim: its item is
  // retired as superseded.
  for (std::size_t index = 0; index < sources.size(); index += 40) {
    core::BrainSource newer = sources[index];
    // A source with a single claim is passed over, since dropping it would leave the newer version
    // with none.
    if (newer.claims.size() < 2) continue;
    newer.claims.pop_back();
    newer.origin.version = 2;
    newer.contentHash += "-2";
    if (auto imported = store::importBrainSource(store, newer, now); !imported) {
      return std::unexpected(failure("newer version", imported.error()));
    }
  }
  // Starts at 25 and steps by 50, so 300 ids lose the six at 25, 75, 125, 175, 225 and 275, and
  // fewer than 26 ids lose none.
  for (std::size_t index = 25; index < stored.size(); index += 50) {
    if (auto forgotten = store::forgetBrainItem(store, stored[index], std::nullopt, now); !forgotten) {
      return std::unexpected(failure("forget", forgotten.error()));
    }
  }
  return {};
}

}  // namespace nuvaro::bench
