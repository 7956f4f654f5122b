#include "store/search/note_chunk_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "platform/testing/numbered_uuid.h"
#include "store/search/tests/search_fixtures.h"

namespace nuvaro::store {
namespace {

using testing::dateAt;
using testing::valueOf;
using testing::vectorBytes;

platform::UUID uuid(int n) { return platform::testing::numberedUUID(n); }

const core::RetrievalScope kAll = core::RetrievalScope::all();

class NoteChunkSearchTest : public testing::SearchTest {
 protected:
  void SetUp() override {
    SearchTest::SetUp();
    addSession({.id = "S1", .startedAt = 5000, .title = "Sync", .counterpart = "Acme"});
    addSession({.id = "S2", .startedAt = 6000, .counterpart = "Other"});
    // A library note linked to S2, a note linked to nothing, S1's own note
    // and a file attached to S1.
    run("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?, 'Library', '', 0, 3000), "
        "(?, 'Acme plan', '', 0, 1000)",
        uuid(1).text(), uuid(2).text());
    run("INSERT INTO note_links (note_id, session_id) VALUES (?, 'S2')", uuid(1).text());
    run("INSERT INTO attachments (id, session_id, file_name, content_type, byte_size, created_at, text_status) "
        "VALUES (?, 'S1', 'deck.pdf', 'com.adobe.pdf', 1, 7000, 'completed')",
        uuid(50).text());
  }
  void chunk(int id, std::optional<int> note, std::optional<std::string> session, std::optional<int> attachment,
             int index, const std::string& text, std::optional<std::vector<float>> vector = std::nullopt,
             const std::string& model = "m") {
    run("INSERT INTO note_chunks (id, note_id, session_id, attachment_id, chunk_index, text, model_id, vector) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        uuid(id).text(), note ? std::optional(uuid(*note).text()) : std::nullopt, session,
        attachment ? std::optional(uuid(*attachment).text()) : std::nullopt, index, text,
        vector ? std::optional(model) : std::nullopt,
        vector ? std::optional(vectorBytes(*vector)) : std::nullopt);
  }
  static std::vector<int> ids(const std::vector<core::FoundNoteChunk>& found) {
    std::vector<int> out;
    for (const auto& c : found) out.push_back(std::stoi(c.chunkID.text().substr(24)));
    return out;
  }
};

TEST_F(NoteChunkSearchTest, WordsMustAllMatchNewestFirstThenByIndex) {
  chunk(10, 1, std::nullopt, std::nullopt, 1, "ab meeting later");
  chunk(11, 1, std::nullopt, std::nullopt, 0, "ab meeting first");
  chunk(12, 2, std::nullopt, std::nullopt, 0, "meeting without the short word");
  chunk(13, std::nullopt, "S1", std::nullopt, 0, "ab and the meeting in S1");
  chunk(14, std::nullopt, std::nullopt, 50, 0, "deck.pdf\n\nab meeting slides");
  const StoreReader reader = openReader();
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"ab", "meeting", ""}, 10, std::nullopt}, kAll))),
            (std::vector<int>{14, 13, 11, 10}));
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"ab", "meeting"}, 2, std::nullopt}, kAll))),
            (std::vector<int>{14, 13}));
  EXPECT_TRUE(valueOf(searchNoteChunks(reader, {{"", ""}, 10, std::nullopt}, kAll)).empty());
  EXPECT_TRUE(valueOf(searchNoteChunks(reader, {{"meeting"}, 0, std::nullopt}, kAll)).empty());

  auto found = valueOf(searchNoteChunks(reader, {{"slides"}, 10, std::nullopt}, kAll));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (core::FoundNoteChunk{uuid(14), core::NoteOwner::session("S1"), uuid(50), "deck.pdf", "Sync",
                                            dateAt(5000), "deck.pdf\n\nab meeting slides", dateAt(7000)}));
}

TEST_F(NoteChunkSearchTest, CommonRareAndShortWordsPageNewestFirst) {
  // Twelve chunks of one note say the common word, one the rare one; two
  // say a two-character Japanese word and one an ASCII word in capitals.
  for (int index = 0; index < 12; ++index) {
    chunk(20 + index, index % 2 == 0 ? 1 : 2, std::nullopt, std::nullopt, index,
          "週次のスケジュール " + std::to_string(index) + (index == 7 ? " 見積 AB" : "") + (index == 4 ? " 稀少語" : ""));
  }
  chunk(40, std::nullopt, "S1", std::nullopt, 0, "見積の確認とスケジュール");
  const StoreReader reader = openReader();
  struct Case {
    std::vector<std::string> words;
    std::int64_t limit;
    std::vector<int> expected;
  };
  const std::vector<Case> cases{
      // Note 1 (updated 3000) first, by index; then note 2 (1000); S1 (5000) leads.
      {{"スケジュール"}, 4, {40, 20, 22, 24}},
      {{"スケジュール"}, 7, {40, 20, 22, 24, 26, 28, 30}},
      {{"スケジュール"}, 100, {40, 20, 22, 24, 26, 28, 30, 21, 23, 25, 27, 29, 31}},
      {{"稀少語"}, 10, {24}},
      {{"見積"}, 10, {40, 27}},
      {{"見積"}, 1, {40}},
      {{"ab"}, 10, {27}},
      {{"見積", "スケジュール"}, 10, {40, 27}},
      {{"存在しない"}, 10, {}},
      {{"無い"}, 10, {}},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {each.words, each.limit, std::nullopt}, kAll))), each.expected)
        << each.words.front() << " " << each.limit;
  }
}

TEST_F(NoteChunkSearchTest, ManyNotesPageFromTheNewestOnesAndFallBackForRareWords) {
  // 2,100 notes beyond the fixture's, enough for both windows of the newest
  // owners: each has a chunk with the common word; every 500th an old
  // attachment, itself holding the word, whose chunk sorts by the
  // attachment's time; the oldest note alone has the rare word, and one
  // note's chunks tie on time with the next note's.
  for (int index = 0; index < 2100; ++index) {
    const int note = 1000 + index;
    run("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?, 'n', '', 0, ?)", uuid(note).text(),
        index == 2099 ? 1'000'000 + 2098 : 1'000'000 + index);
    chunk(10'000 + index, note, std::nullopt, std::nullopt, 0,
          std::string("共通語 ") + (index == 0 ? "稀少語" : "") + (index % 2 == 0 ? " 見積" : ""));
    if (index % 500 == 0) {
      run("INSERT INTO attachments (id, note_id, file_name, content_type, byte_size, created_at, text_status) "
          "VALUES (?, ?, 'old.pdf', 'com.adobe.pdf', 1, ?, 'completed')",
          uuid(20'000 + index).text(), uuid(note).text(), 10 + index);
      chunk(30'000 + index, std::nullopt, std::nullopt, 20'000 + index, 1, "old.pdf\n\n共通語 見積");
    }
  }
  const StoreReader reader = openReader();
  struct Case {
    std::vector<std::string> words;
    std::int64_t limit;
    std::vector<int> expected;
  };
  const std::vector<Case> cases{
      // The two newest notes tie on time: by chunk index, then either order.
      {{"共通語"}, 1, {}},
      {{"共通語"}, 4, {}},
      {{"見積"}, 3, {}},
      {{"稀少語"}, 5, {10'000}},
      {{"共通語", "見積"}, 2, {}},
  };
  for (const Case& each : cases) {
    const auto found = ids(valueOf(searchNoteChunks(reader, {each.words, each.limit, std::nullopt}, kAll)));
    // The same page the whole ordered list of hits begins with.
    std::vector<std::pair<std::int64_t, int>> all;
    for (int index = 0; index < 2100; ++index) {
      const bool hasWord = std::all_of(each.words.begin(), each.words.end(), [&](const std::string& word) {
        if (word == "共通語") return true;
        if (word == "見積") return index % 2 == 0;
        return index == 0;
      });
      if (hasWord) all.push_back({index == 2099 ? 2098 : index, 10'000 + index});
    }
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<int> expected = each.expected;
    for (std::size_t at = 0; each.expected.empty() && at < all.size() && std::cmp_less(at, each.limit); ++at) {
      expected.push_back(all[at].second);
    }
    if (each.words.front() == "共通語" && each.limit >= 2) {
      // The tie of the two newest: either order.
      ASSERT_GE(found.size(), 2u);
      EXPECT_EQ((std::set<int>{found[0], found[1]}), (std::set<int>{expected[0], expected[1]}));
      EXPECT_EQ(std::vector<int>(found.begin() + 2, found.end()), std::vector<int>(expected.begin() + 2, expected.end()));
    } else if (each.words.front() == "共通語") {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_TRUE(found[0] == 10'000 + 2099 || found[0] == 10'000 + 2098);
    } else {
      EXPECT_EQ(found, expected) << each.words.front() << " " << each.limit;
    }
  }
  // Hits in the old attachments come after every newer note's.
  const auto attachments = ids(valueOf(searchNoteChunks(reader, {{"old.pdf"}, 10, std::nullopt}, kAll)));
  EXPECT_EQ(attachments, (std::vector<int>{32'000, 31'500, 31'000, 30'500, 30'000}));
}

// Whichever window of the newest owners a page comes from, it is the page
// of all chunks: notes of several chunks (some without the word), notes
// whose times tie, attachments whose chunks sort by their own time, pages
// the smallest window fills, pages only a larger one fills, and pages no
// window fills.
TEST_F(NoteChunkSearchTest, WindowsOfTheNewestOwnersGiveThePageOfAllChunks) {
  for (int index = 0; index < 300; ++index) {
    const int note = 1000 + index;
    run("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?, 'n', '', 0, ?)", uuid(note).text(),
        1'000'000 + index - index % 10 / 9);
    for (int part = 0; part <= index % 3; ++part) {
      chunk(10'000 + index * 10 + part, note, std::nullopt, std::nullopt, part,
            part == 1 && index % 4 == 0 ? "ほかの話" : "共通語 " + std::to_string(part));
    }
    if (index % 50 == 25) {
      run("INSERT INTO attachments (id, note_id, file_name, content_type, byte_size, created_at, text_status) "
          "VALUES (?, ?, 'a.pdf', 'com.adobe.pdf', 1, ?, 'completed')",
          uuid(40'000 + index).text(), uuid(note).text(), 1'000'000 + index * 3 / 4);
      for (int part = 0; part < 2; ++part) {
        chunk(50'000 + index * 10 + part, std::nullopt, std::nullopt, 40'000 + index, part, "共通語");
      }
    }
  }
  const auto allChunks = [&](std::int64_t limit) {
    auto found = store_->read([&](platform::Connection& connection) {
      return connection
          .prepare("SELECT c.id FROM note_chunks c LEFT JOIN attachments a ON a.id = c.attachment_id LEFT JOIN notes n "
                   "ON n.id = COALESCE(c.note_id, a.note_id) LEFT JOIN sessions s ON s.id = COALESCE(c.session_id, "
                   "a.session_id) WHERE instr(c.text, '共通語') > 0 ORDER BY COALESCE(a.created_at, n.updated_at, "
                   "s.started_at) DESC, c.chunk_index, c.rowid LIMIT ?",
                   limit)
          ->fetchAll([](const platform::Statement& row) { return row.text(0); });
    });
    EXPECT_TRUE(found.has_value());
    std::vector<int> numbers;
    for (const std::string& id : found.value_or(std::vector<std::string>{})) {
      numbers.push_back(std::stoi(id.substr(24)));
    }
    return numbers;
  };
  const StoreReader reader = openReader();
  for (const std::int64_t limit : {1, 10, 50, 200, 1000}) {
    EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"共通語"}, limit, std::nullopt}, kAll))), allChunks(limit))
        << limit;
  }
}

TEST_F(NoteChunkSearchTest, QuotesPercentAndUnderscoreAreLiteral) {
  chunk(10, 1, std::nullopt, std::nullopt, 0, "say \"hello there\" now");
  chunk(11, 1, std::nullopt, std::nullopt, 1, "50% off");
  chunk(12, 1, std::nullopt, std::nullopt, 2, "500 off");
  chunk(13, 1, std::nullopt, std::nullopt, 3, "a_b");
  chunk(14, 1, std::nullopt, std::nullopt, 4, "axb");
  const StoreReader reader = openReader();
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"\"hello"}, 10, std::nullopt}, kAll))), std::vector<int>{10});
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"0%"}, 10, std::nullopt}, kAll))), std::vector<int>{11});
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"_"}, 10, std::nullopt}, kAll))), std::vector<int>{13});
}

TEST_F(NoteChunkSearchTest, ScopesNeverShowLibraryNotesAndCounterpartsLookAround) {
  chunk(10, 1, std::nullopt, std::nullopt, 0, "budget library");
  chunk(11, 2, std::nullopt, std::nullopt, 0, "budget unlinked");
  chunk(12, std::nullopt, "S1", std::nullopt, 0, "budget session note");
  chunk(13, std::nullopt, std::nullopt, 50, 0, "deck.pdf\n\nbudget deck");
  const StoreReader reader = openReader();
  const core::NoteChunkMatch budget{{"budget"}, 10, std::nullopt};
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, budget, core::RetrievalScope::counterpart("Acme")))),
            (std::vector<int>{13, 12}));
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, budget, core::RetrievalScope::session("S2")))), std::vector<int>{});
  // By counterpart text: S1's chunks, the note titled with it, and the note linked to a session of "Other".
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"budget"}, 10, "Acme"}, kAll))), (std::vector<int>{13, 12, 11}));
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"budget"}, 10, "Oth"}, kAll))), std::vector<int>{10});
  EXPECT_EQ(ids(valueOf(searchLibraryChunks(reader, {{"budget"}, 10, "ignored"}))), (std::vector<int>{10, 11}));
}

TEST_F(NoteChunkSearchTest, MeaningSearchKeepsTheBestInReadingOrder) {
  chunk(10, 1, std::nullopt, std::nullopt, 0, "a", std::vector<float>{0.9f, 0});
  chunk(11, 1, std::nullopt, std::nullopt, 1, "b", std::vector<float>{0.5f, 0});
  chunk(12, 1, std::nullopt, std::nullopt, 2, "c", std::vector<float>{0.9f, 0});
  chunk(13, 1, std::nullopt, std::nullopt, 3, "d", std::vector<float>{1.0f, 0}, "other-model");
  chunk(14, 1, std::nullopt, std::nullopt, 4, "e");
  chunk(15, 2, std::nullopt, std::nullopt, 0, "f", std::vector<float>{1.0f, 0, 0});
  const StoreReader reader = openReader();
  const std::vector<float> query{1, 0};
  EXPECT_EQ(ids(valueOf(nearestNoteChunks(reader, "m", query, kAll, std::nullopt, 2))), (std::vector<int>{10, 12}));
  EXPECT_EQ(ids(valueOf(nearestNoteChunks(reader, "m", query, kAll, std::nullopt, 10))),
            (std::vector<int>{10, 12, 11, 15}));
  EXPECT_TRUE(valueOf(nearestNoteChunks(reader, "m", query, kAll, std::nullopt, 0)).empty());
}

TEST_F(NoteChunkSearchTest, KeptCharacterPairsFindWhatTheTextSearchFinds) {
  // 2,600 notes of one chunk each: every one says 共通 (common enough to try
  // the window first), every other one 見積 (candidates alone), three old
  // ones 葵商, one AB in capitals; their times tie in pairs.
  for (int index = 0; index < 2600; ++index) {
    const int note = 1000 + index;
    run("INSERT INTO notes (id, title, body, created_at, updated_at) VALUES (?, 'n', '', 0, ?)", uuid(note).text(),
        1'000'000 + index / 2);
    chunk(10'000 + index, note, std::nullopt, std::nullopt, 0,
          std::string("共通の話 ") + (index % 2 == 0 ? "見積" : "") + (index % 1000 == 1 ? " 葵商事" : "") +
              (index == 2500 ? " AB" : ""));
  }
  chunk(40, std::nullopt, "S1", std::nullopt, 0, "見積の確認とスケジュール");
  const StoreReader reader = openReader();
  KeptChunkPairs kept;
  const std::vector<std::pair<std::vector<std::string>, std::int64_t>> cases{
      {{"葵商"}, 10},  {{"葵商"}, 3},        {{"葵商"}, 2},          {{"見積"}, 20},   {{"見積"}, 1301},
      {{"見積"}, 1300}, {{"共通"}, 20},       {{"共通", "見積"}, 5}, {{"ab"}, 10},     {{"皆無"}, 10},
      {{"見積", "葵商"}, 10}, {{"葵商", "スケジュール"}, 10}, {{"見積", "スケジュール"}, 10}, {{"見"}, 5},
  };
  auto compare = [&](const std::string& when) {
    for (const auto& [words, limit] : cases) {
      const core::NoteChunkMatch match{words, limit, std::nullopt};
      const auto fresh = ids(valueOf(searchNoteChunks(reader, match, kAll)));
      EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, match, kAll, &kept))), fresh)
          << when << ": " << words.front() << " " << limit;
      // Before any pairs are kept: the newest owners' chunks read first.
      KeptChunkPairs unkept;
      EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, match, kAll, &unkept))), fresh)
          << when << ", none kept: " << words.front() << " " << limit;
    }
  };
  compare("first read");
  // A page found among the newest owners' chunks leaves the pairs to be made
  // after the call; one that is not makes them in the call.
  for (const auto& [word, amongNewest] : std::vector<std::pair<std::string, bool>>{{"共通", true}, {"葵商", false}}) {
    KeptChunkPairs first;
    (void)valueOf(searchNoteChunks(reader, {{word}, 20, std::nullopt}, kAll, &first));
    EXPECT_EQ(first.holds(), !amongNewest) << word;
    EXPECT_EQ(first.awaited(), amongNewest) << word;
    EXPECT_EQ(valueOf(reader.read([&](platform::Connection& db) { return first.bringUpToDate(db); })), true) << word;
    EXPECT_TRUE(first.holds()) << word;
  }
  EXPECT_EQ(ids(valueOf(searchNoteChunks(reader, {{"葵商"}, 10, std::nullopt}, kAll, &kept))),
            (std::vector<int>{12'001, 11'001, 10'001}));
  EXPECT_TRUE(valueOf(searchNoteChunks(reader, {{"皆無"}, 10, std::nullopt}, kAll, &kept)).empty());
  // Chunks added after the pairs were read, then the last one read gone
  // and its row id taken again by another chunk, then a text that is not
  // UTF-8.
  chunk(41, 1, std::nullopt, std::nullopt, 3, "葵商の見積");
  compare("a chunk added");
  run("DELETE FROM note_chunks WHERE id = ?", uuid(41).text());
  chunk(42, 2, std::nullopt, std::nullopt, 4, "皆無 AB");
  compare("the last chunk replaced");
  run("INSERT INTO note_chunks (id, note_id, chunk_index, text) VALUES (?, ?, 5, CAST(x'e8' || '葵商' AS TEXT))",
      uuid(43).text(), uuid(1).text());
  compare("an ill-formed text");
}

TEST_F(NoteChunkSearchTest, ChunksByIDKeepTheRequestOrder) {
  chunk(10, 1, std::nullopt, std::nullopt, 0, "a");
  chunk(11, std::nullopt, "S1", std::nullopt, 0, "b");
  const StoreReader reader = openReader();
  const std::vector<platform::UUID> asked{uuid(11), uuid(99), uuid(10), uuid(11)};
  EXPECT_EQ(ids(valueOf(noteChunks(reader, asked, kAll))), (std::vector<int>{11, 10, 11}));
  EXPECT_EQ(ids(valueOf(noteChunks(reader, asked, core::RetrievalScope::session("S1")))), (std::vector<int>{11, 11}));
  EXPECT_TRUE(valueOf(noteChunks(reader, std::vector<platform::UUID>{}, kAll)).empty());
}

TEST_F(NoteChunkSearchTest, AttachmentTextDropsTheLeadingFileName) {
  const StoreReader reader = openReader();
  EXPECT_EQ(valueOf(attachmentText(reader, uuid(50))), std::optional<std::string>(""));  // no chunks
  chunk(10, std::nullopt, std::nullopt, 50, 0, "deck.pdf");
  EXPECT_EQ(valueOf(attachmentText(reader, uuid(50))), std::optional<std::string>(""));
  run("DELETE FROM note_chunks");
  chunk(10, std::nullopt, std::nullopt, 50, 1, "second");
  chunk(11, std::nullopt, std::nullopt, 50, 0, "deck.pdf\n\nfirst");
  EXPECT_EQ(valueOf(attachmentText(reader, uuid(50))), std::optional<std::string>("first\n\nsecond"));
  EXPECT_EQ(valueOf(attachmentText(reader, uuid(51))), std::nullopt);
}

}  // namespace
}  // namespace nuvaro::store
