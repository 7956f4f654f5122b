/*
 * Checks the vector arithmetic by itself first, then noteVector, which combines the stored vectors
 * of a note's chunks and its attachments' chunks into one unit vector for a given model. The
 * fixture seeds a note with one attachment, and addChunk hangs chunks on either of them. Inputs
 * are small enough to work out by hand, so results are compared exactly.
 */
#include "store/schema/note_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "store/schema/embedding_vectors.h"
#include "store/schema/tests/migrated_database.h"

namespace nuvaro::store {
namespace {

using testing::expectOk;

// Dereferenced without a check while statics are initialised, so the literal has to be a valid
// UUID.
const platform::UUID kNote = *platform::UUID::parse("11111111-2222-3333-4444-555555555555");

TEST(EmbeddingVectorsTest, DecodingSummingAndScaling) {
  const std::vector<float> values{1.5f, -2.0f};
  std::vector<std::uint8_t> bytes = storedVectorBytes(values);
  EXPECT_EQ(bytes.size(), 8u);
  bytes.push_back(0x7f);
  bytes.push_back(0x01);  // 10 bytes: two whole floats, two left over
  EXPECT_EQ(decodedVector(bytes), values);
  // Three bytes hold no whole 4-byte float, so the result is empty and not an error.
  EXPECT_TRUE(decodedVector(std::vector<std::uint8_t>{1, 2, 3}).empty());

  std::vector<float> sum;
  addToVectorSum(sum, std::vector<float>{});
  EXPECT_TRUE(sum.empty());
  // An empty sum takes the length of the first non-empty vector. Here that is 2, so the
  // three-value vector below is skipped and the total is {3+0, 0+4}.
  addToVectorSum(sum, std::vector<float>{3, 0});
  addToVectorSum(sum, std::vector<float>{9, 9, 9});  // another length: skipped
  addToVectorSum(sum, std::vector<float>{0, 4});
  EXPECT_EQ(sum, (std::vector<float>{3, 4}));
  // The length is sqrt(9 + 16) = 5, which gives 3/5 and 4/5.
  EXPECT_EQ(unitVector(sum), (std::vector<float>{0.6f, 0.8f}));
  // Without a usable length there is nothing to divide by: a zero vector, an empty one and NaN all
  // give no result.
  EXPECT_EQ(unitVector(std::vector<float>{0, 0}), std::nullopt);
  EXPECT_EQ(unitVector(std::vector<float>{}), std::nullopt);
  EXPECT_EQ(unitVector(std::vector<float>{std::numeric_limits<float>::quiet_NaN()}), std::nullopt);

  // 1*3 + 2*4 = 11. A stored vector of another length scores minus infinity, which ranks it below
  // any finite score.
  EXPECT_EQ(dotScore(std::vector<float>{1, 2}, storedVectorBytes(std::vector<float>{3, 4})), 11.0f);
  EXPECT_EQ(dotScore(std::vector<float>{1, 2}, storedVectorBytes(std::vector<float>{3})),
            -std::numeric_limits<float>::infinity());
}

class NoteVectorTest : public testing::MigratedDatabaseTest {
 protected:
  void SetUp() override {
    MigratedDatabaseTest::SetUp();
    if (HasFatalFailure()) return;
    expectOk(db_->run("INSERT INTO notes (id, created_at, updated_at) VALUES (?, 0, 0)", kNote.text()));
    expectOk(db_->run(
        "INSERT INTO attachments VALUES ('A1', ?, NULL, 'a.txt', 'public.plain-text', 1, 0, 'done')", kNote.text()));
  }

  // A chunk of the note (or of its attachment) with a vector of `model`;
  // none for either leaves it NULL.
  void addChunk(std::optional<std::string> model, std::optional<std::vector<std::uint8_t>> vector,
                bool ofAttachment = false) {
    const std::string id = "C" + std::to_string(++chunks_);
    // Exactly one of note_id and attachment_id is set, because the table refuses chunks with no
    // owner or with two. The shared chunk_index of 0 is accepted.
    expectOk(db_->run(
        "INSERT INTO note_chunks (id, note_id, attachment_id, chunk_index, text, model_id, vector) "
        "VALUES (?, ?, ?, 0, 't', ?, ?)",
        id, ofAttachment ? std::nullopt : std::optional(kNote.text()),
        ofAttachment ? std::optional<std::string>("A1") : std::nullopt, model, vector));
  }
  std::optional<std::vector<float>> vectorOf(std::string_view model, bool allChunks) {
    // Two layers: the outer one reports a database error, the inner one says whether the note has
    // a vector. An error fails the test here, so it can't pass for "no vector".
    auto vector = noteVector(*db_, kNote, model, allChunks);
    EXPECT_TRUE(vector.has_value());
    return vector ? *vector : std::nullopt;
  }

  int chunks_ = 0;
};

TEST_F(NoteVectorTest, NoChunksOrNoVectorsGiveNone) {
  EXPECT_EQ(vectorOf("m", false), std::nullopt);
  addChunk(std::nullopt, std::nullopt);
  addChunk("m", std::nullopt);
  EXPECT_EQ(vectorOf("m", false), std::nullopt);
}

TEST_F(NoteVectorTest, SumsTheModelsVectorsOfNoteAndAttachmentsToUnitLength) {
  addChunk("m", storedVectorBytes(std::vector<float>{3, 0}));
  addChunk("m", storedVectorBytes(std::vector<float>{0, 4}), true);
  addChunk("m", storedVectorBytes(std::vector<float>{5, 5, 5}));  // another length: skipped
  addChunk("m", std::vector<std::uint8_t>{1, 2, 3});                // no whole float: changes nothing
  addChunk("other", storedVectorBytes(std::vector<float>{100, 0}));
  // {3, 0} from the note plus {0, 4} from the attachment is {3, 4}, scaled by 1/5. The other
  // model's {100, 0} would show at once if it were mixed in.
  EXPECT_EQ(vectorOf("m", false), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(vectorOf("other", false), (std::vector<float>{1, 0}));
  // Every chunk must carry a vector of the model when all are asked for.
  EXPECT_EQ(vectorOf("m", true), std::nullopt);
}

TEST_F(NoteVectorTest, AllChunksFlagNeedsEveryChunkAndZeroSumsGiveNone) {
  addChunk("m", storedVectorBytes(std::vector<float>{1, -1}));
  addChunk("m", storedVectorBytes(std::vector<float>{-1, 1}), true);
  // Both chunks carry a vector of the model, so the flag is satisfied; the missing result comes
  // from 1-1 and -1+1 cancelling out.
  EXPECT_EQ(vectorOf("m", true), std::nullopt);  // all zeros
  addChunk("m", storedVectorBytes(std::vector<float>{0, 2}));
  EXPECT_EQ(vectorOf("m", true), (std::vector<float>{0, 1}));
  // One attachment chunk without a vector is enough to fail the all-chunks request, while the
  // request without the flag ignores it.
  addChunk(std::nullopt, std::nullopt, true);
  EXPECT_EQ(vectorOf("m", true), std::nullopt);
  EXPECT_EQ(vectorOf("m", false), (std::vector<float>{0, 1}));
}

}  // namespace
}  // namespace nuvaro::store
