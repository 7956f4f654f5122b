/*
 * Follows attachment text jobs from the claim to completion or failure, then the chunks on to
 * their vectors. An attachment with a PDF header queues a job, a claim hands it out with its
 * attempt counted, and the outcome is written to the attachment's status. Completed text replaces
 * the name chunk and must then be given a vector for each model separately.
 */
#include "store/writer/attachment_text_jobs.h"

#include <gtest/gtest.h>

#include "store/writer/attachment_intake.h"
#include "store/writer/tests/job_queue_fixture.h"

namespace nuvaro::store {
namespace {

using testing::kNow;

class AttachmentTextJobsTest : public testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    addSession("S", 0, 10);
  }
  // The PDF header gives the attachment a type with extractable text, without which no job would
  // be queued.
  core::NoteAttachment attach(const std::string& name, platform::Date at) {
    auto stored = addAttachmentFromData(store(), "%PDF-1.4", name, core::NoteOwner::session("S"), at);
    EXPECT_TRUE(stored.has_value());
    return *stored;
  }
  // The result has two layers: the outer one fails on a store error, the inner one is empty when
  // no job is waiting.
  AttachmentTextJob claim() {
    auto job = claimAttachmentTextJob(store(), kNow);
    EXPECT_TRUE(job.has_value() && job->has_value());
    return **job;
  }
};

TEST_F(AttachmentTextJobsTest, TheOldestAttachmentIsClaimedAndItsTextReplacesItsChunks) {
  // The later attachment is stored first, so the claim has to go by attachment time and not by
  // insertion order.
  const auto late = attach("late.pdf", kNow + 3600);
  const auto early = attach("early.pdf", kNow);
  const AttachmentTextJob job = claim();
  EXPECT_EQ(job.attachmentID, early.id);
  // The claim itself counts as the first attempt.
  EXPECT_EQ(job.attempts, 1);
  ASSERT_EQ(completeAttachmentTextJob(store(), job, "the extracted text", kNow), true);
  EXPECT_EQ(texts("SELECT text FROM note_chunks WHERE attachment_id = '" + early.id.text() + "'"),
            std::vector<std::string>{"early.pdf\n\nthe extracted text"});
  EXPECT_EQ(texts("SELECT text_status FROM attachments WHERE id = '" + early.id.text() + "'"),
            std::vector<std::string>{"completed"});
  // The job is already finished, so the second completion is refused with false.
  EXPECT_EQ(completeAttachmentTextJob(store(), job, "again", kNow), false);

  // The new chunks need vectors first; stored vectors take them off the list.
  auto needing = noteChunksNeedingVectors(store(), "model", 1);
  ASSERT_TRUE(needing.has_value());
  ASSERT_EQ(needing->size(), 1u);
  EXPECT_EQ(needing->front().second, "early.pdf\n\nthe extracted text");
  // Two floats of four bytes each make the 8 bytes measured below.
  const std::vector<std::pair<platform::UUID, std::vector<float>>> vectors{{needing->front().first, {1.0f, 2.0f}}};
  ASSERT_TRUE(saveNoteChunkVector(store(), vectors, "model").has_value());
  EXPECT_EQ(count("SELECT length(vector) FROM note_chunks WHERE model_id = 'model'"), 8);
  EXPECT_EQ(noteChunksNeedingVectors(store(), "model", 10)->size(), 1u);   // late.pdf's name chunk
  // Vectors belong to one model, so under another name both chunks still need theirs.
  EXPECT_EQ(noteChunksNeedingVectors(store(), "other", 10)->size(), 2u);

  const AttachmentTextJob second = claim();
  EXPECT_EQ(second.attachmentID, late.id);
  ASSERT_EQ(failAttachmentTextJob(store(), second, kNow), true);
  EXPECT_EQ(texts("SELECT text_status FROM attachments WHERE id = '" + late.id.text() + "'"),
            std::vector<std::string>{"failed"});
  // A failed job does not return to the queue.
  EXPECT_FALSE(claimAttachmentTextJob(store(), kNow)->has_value());
}

TEST_F(AttachmentTextJobsTest, AJobClaimedThreeTimesIsGivenUp) {
  const auto file = attach("a.pdf", kNow);
  exec("UPDATE jobs SET attempts = 3");
  // With three attempts used up, the claim returns nothing but still writes: the job and its
  // attachment both become failed, and the attempts stay at 3.
  EXPECT_FALSE(claimAttachmentTextJob(store(), kNow)->has_value());
  EXPECT_EQ(jobs(), std::vector<std::string>{"attachment_text|" + file.id.text() + "|failed|3"});
  EXPECT_EQ(texts("SELECT text_status FROM attachments"), std::vector<std::string>{"failed"});
}

}  // namespace
}  // namespace nuvaro::store
