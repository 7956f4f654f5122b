/*
 * Damages copies of one small generated model and expects checkModelFile to refuse them with a
 * message that names the damage. The suite writes the valid model once; the tests share it with
 * the offsets its writer recorded, and change a copy rather than the original. The copies reuse
 * one file name, so a case has to finish with its copy before the next is made. The memory limit
 * is an argument of the check, which lets a test move it by a single byte.
 */
#include "worker/engines/speech/whisper/model_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/speech/whisper/testing/random_model.h"

namespace nuvaro::worker::whisper {
namespace {

namespace fs = std::filesystem;
using testing::RandomModelFile;

// The largest limit there is: no total of weights exceeds it, so a refusal under it comes from the
// file itself.
constexpr std::uint64_t kAllMemory = UINT64_MAX;

// The layout is kept in a variable so that the descriptor is closed on the way out, whether the
// check passed or not. After that the ranges in it are only numbers. The message of a failed open
// lacks the prefix that damaged files get, so a case whose copy cannot be opened fails instead of
// passing for a refusal.
std::expected<ModelFileLayout, WhisperError> checkFile(const fs::path& file, std::uint64_t memory = kAllMemory) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(WhisperError{"test: cannot open"});
  auto layout = checkModelFile(fd, memory);
  ::close(fd);
  return layout;
}

// Replaces four bytes in place, in the host's byte order; the file keeps its length as long as the
// offset lies at least four bytes before its end.
void overwrite(const fs::path& file, std::uint64_t offset, std::int32_t value) {
  // Both in and out are needed: out alone would empty the file on opening.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

// Append mode writes at the end whatever the length, so the bytes before it stay as they were.
void append(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The hyperparameter at `index` (0 the vocabulary size) follows the magic.
std::uint64_t hyperparameterOffset(int index) { return 4 + 4 * static_cast<std::uint64_t>(index); }

// GoogleTest makes a new fixture object for each test, so what the tests share is static and is
// built and removed once for the suite.
class ModelFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new platform::testing::TemporaryFolder();
    original_ = new fs::path(folder_->path() / "original.bin");
    // The folder must exist before the path inside it is built, and the file must be written
    // before its description is kept.
    auto written = testing::writeRandomModel(*original_, testing::tinyShape());
    ASSERT_TRUE(written.has_value());
    // Holds the file's size, the end of its vocabulary and the start of each tensor, as the writer
    // laid them down. The tests aim their damage by these and not by the layout under test.
    written_ = new RandomModelFile(*written);
  }
  // The folder goes last, after what refers to it. If the set-up stopped early, written_ is still
  // null, and deleting null does nothing.
  static void TearDownTestSuite() {
    delete written_;
    delete original_;
    delete folder_;
  }

  // A fresh copy of the valid model, for one case to damage.
  fs::path copy() {
    const fs::path file = folder_->path() / "damaged.bin";
    // Without overwrite_existing the second copy would throw, as the name is already taken.
    fs::copy_file(*original_, file, fs::copy_options::overwrite_existing);
    return file;
  }

  static platform::testing::TemporaryFolder* folder_;
  static fs::path* original_;
  static RandomModelFile* written_;
};

platform::testing::TemporaryFolder* ModelFileTest::folder_ = nullptr;
fs::path* ModelFileTest::original_ = nullptr;
RandomModelFile* ModelFileTest::written_ = nullptr;

TEST_F(ModelFileTest, AValidFileIsReadWhole) {
  auto layout = checkFile(*original_);
  ASSERT_TRUE(layout.has_value()) << layout.error().message;
  EXPECT_EQ(layout->hyperparameters, testing::tinyShape());
  EXPECT_EQ(layout->size, written_->size);
  // The chunks run on without a gap, from the first byte to the last.
  std::uint64_t position = 0;
  // A chunk is either a range still in the file or bytes already read from it. The bytes carry no
  // offset, so their size is added on trust and the next range proves it: after 100 bytes held as
  // strings, a range must start at 100.
  for (const ModelFileLayout::Chunk& chunk : layout->chunks) {
    if (const auto* range = std::get_if<ModelFileLayout::Range>(&chunk)) {
      EXPECT_EQ(range->offset, position);
      position += range->length;
    } else {
      position += std::get<std::string>(chunk).size();
    }
  }
  EXPECT_EQ(position, written_->size);
  // Writer and checker agree on the number of tensors. ARepeatedTensorIsRefused leans on their
  // agreeing on the order too, since it uses one index for both lists.
  EXPECT_EQ(written_->tensorStarts.size(), expectedTensors(testing::tinyShape()).size());
}

TEST_F(ModelFileTest, ThePublishedShapesAreInRange) {
  for (const ModelHyperparameters& shape : {testing::tinyPublishedShape(), testing::basePublishedShape(),
                                            testing::smallPublishedShape(), testing::largeV3PublishedShape()}) {
    EXPECT_TRUE(checkHyperparameters(shape).has_value());
    ModelHyperparameters english = shape;
    // The same architecture must also pass with the English vocabulary, whose size differs from
    // the multilingual one.
    english.vocabularySize = kEnglishVocabularySize;
    EXPECT_TRUE(checkHyperparameters(english).has_value());
  }
}

TEST_F(ModelFileTest, EveryDamageIsFoundBeforeWhisperReadsTheFile) {
  const RandomModelFile& file = *written_;
  const std::uint64_t firstTensor = file.tensorStarts.front();
  const std::uint64_t lastTensor = file.tensorStarts.back();
  // apply is a std::function because some cases capture the offsets above by reference; message is
  // the fragment that the refusal must contain.
  struct Case {
    const char* damage;
    std::function<void(const fs::path&)> apply;
    const char* message;
  };
  // The cases follow the file's order. Eleven hyperparameters of four bytes come after the magic,
  // so a cut at 20 leaves four of them. The weight type is number 10, at byte 44, and carries the
  // quantisation version times GGML_QNT_VERSION_FACTOR. The filter's two sizes stand at 48 and 52
  // and its data starts at 56; 80 by 201 floats later, at 64376, comes the token count, so a cut
  // at 100000 falls inside the vocabulary. In a tensor's header the number of dimensions is at 0,
  // the weight type at 8, the sizes from 12 and then the name.
  const std::vector<Case> cases{
      {"no magic", [](const fs::path& f) { overwrite(f, 0, 0x46554747); }, "no ggml magic"},
      {"empty", [](const fs::path& f) { fs::resize_file(f, 0); }, "no ggml magic"},
      {"cut inside the hyperparameters", [](const fs::path& f) { fs::resize_file(f, 20); },
       "the file ends inside its hyperparameters"},
      {"unknown weight type", [](const fs::path& f) { overwrite(f, hyperparameterOffset(10), 99); }, "unknown weight type 99"},
      {"negative weight type", [](const fs::path& f) { overwrite(f, hyperparameterOffset(10), -1); }, "unknown weight type -1"},
      {"quantised in another version",
       [](const fs::path& f) { overwrite(f, hyperparameterOffset(10), GGML_FTYPE_MOSTLY_Q4_0 + GGML_QNT_VERSION_FACTOR); },
       "weights of quantisation version 1"},
      {"vocabulary size", [](const fs::path& f) { overwrite(f, hyperparameterOffset(0), 1000); }, "vocabulary size 1000 out of range"},
      {"audio context", [](const fs::path& f) { overwrite(f, hyperparameterOffset(1), 1499); }, "audio context 1499 out of range"},
      {"audio state", [](const fs::path& f) { overwrite(f, hyperparameterOffset(2), 0); }, "audio state 0 out of range"},
      {"heads that do not divide the state", [](const fs::path& f) { overwrite(f, hyperparameterOffset(3), 3); },
       "audio heads 3 out of range"},
      {"layers", [](const fs::path& f) { overwrite(f, hyperparameterOffset(4), 100000); }, "audio layers 100000 out of range"},
      // Beyond the largest published architecture, though whisper.cpp would
      // build it: wider, more heads, more layers.
      {"wider than large-v3", [](const fs::path& f) { overwrite(f, hyperparameterOffset(2), 4096); }, "audio state 4096 out of range"},
      {"more heads than large-v3", [](const fs::path& f) { overwrite(f, hyperparameterOffset(3), 32); }, "audio heads 32 out of range"},
      {"more audio layers than large-v3", [](const fs::path& f) { overwrite(f, hyperparameterOffset(4), 64); },
       "audio layers 64 out of range"},
      {"more text layers than large-v3", [](const fs::path& f) { overwrite(f, hyperparameterOffset(8), 64); },
       "text layers 64 out of range"},
      {"text context", [](const fs::path& f) { overwrite(f, hyperparameterOffset(5), 1 << 30); }, "text context 1073741824 out of range"},
      {"text state unlike the audio's", [](const fs::path& f) { overwrite(f, hyperparameterOffset(6), 128); },
       "text state 128 out of range"},
      {"mel bands", [](const fs::path& f) { overwrite(f, hyperparameterOffset(9), 81); }, "mel bands 81 out of range"},
      {"mel filters unlike the bands", [](const fs::path& f) { overwrite(f, hyperparameterOffset(11), 128); },
       "mel filters of 128 by 201"},
      {"more tokens than the vocabulary",
       [](const fs::path& f) { overwrite(f, hyperparameterOffset(13) + 80 * kMelFilterBins * 4, 60000); },
       "60000 tokens for a vocabulary of 51865"},
      {"cut inside the vocabulary", [](const fs::path& f) { fs::resize_file(f, 100000); }, "the file ends inside its vocabulary"},
      {"cut after the vocabulary", [&](const fs::path& f) { fs::resize_file(f, file.vocabularyEnd); },
       "tensors missing, among them"},
      {"a tensor of too many dimensions", [&](const fs::path& f) { overwrite(f, firstTensor, 5); },
       "a tensor header of 5 dimensions"},
      {"a tensor of another weight type", [&](const fs::path& f) { overwrite(f, firstTensor + 8, GGML_TYPE_Q8_0); },
       "has weight type 8"},
      {"a tensor of another shape", [&](const fs::path& f) { overwrite(f, firstTensor + 12, 65); }, "has the wrong shape"},
      {"an unknown tensor", [&](const fs::path& f) { overwrite(f, firstTensor + 20, 0x78787878); },
       "an unknown or repeated tensor"},
      {"the last tensor short", [&](const fs::path& f) { fs::resize_file(f, file.size - 1); }, "the file ends inside tensor"},
      {"the last tensor missing", [&](const fs::path& f) { fs::resize_file(f, lastTensor); }, "1 tensors missing"},
      {"bytes after the last tensor", [](const fs::path& f) { append(f, "tail"); }, "4 bytes after the last tensor"},
  };
  for (const Case& damage : cases) {
    SCOPED_TRACE(damage.damage);
    const fs::path damaged = copy();
    damage.apply(damaged);
    auto layout = checkFile(damaged);
    // An assertion and not an expectation, because reading error() of a layout that holds a value
    // is undefined.
    ASSERT_FALSE(layout.has_value());
    EXPECT_TRUE(layout.error().message.starts_with("not a whisper.cpp model: ")) << layout.error().message;
    EXPECT_NE(layout.error().message.find(damage.message), std::string::npos) << layout.error().message;
  }
}

TEST_F(ModelFileTest, ARepeatedTensorIsRefused) {
  // The encoder's second convolution bias renamed as its first: a name of the
  // same length, a tensor of the same shape and type.
  const fs::path damaged = copy();
  // Opened for reading as well, so that the copy is not emptied.
  std::ofstream out(damaged, std::ios::binary | std::ios::in | std::ios::out);
  const auto tensors = expectedTensors(testing::tinyShape());
  // Both names must be in the list: for a missing one the index would be tensors.size(), past the
  // last recorded start.
  const auto index = [&](std::string_view name) {
    return static_cast<std::size_t>(std::find_if(tensors.begin(), tensors.end(), [&](const TensorLayout& t) { return t.name == name; }) -
                                    tensors.begin());
  };
  const std::size_t conv1 = index("encoder.conv1.bias");
  const std::size_t conv2 = index("encoder.conv2.bias");
  // Three four-byte fields and two sizes come before the name, which puts it 20 bytes after the
  // tensor's start.
  const std::uint64_t nameOffset = written_->tensorStarts[conv2] + 12 + 4 * 2;  // two dimensions
  out.seekp(static_cast<std::streamoff>(nameOffset));
  // Both names have 18 characters, so the length stored in the header still holds and nothing
  // after the name moves.
  out.write(tensors[conv1].name.data(), static_cast<std::streamsize>(tensors[conv1].name.size()));
  // Closing flushes the stream; checkFile opens the copy anew and could otherwise still read the
  // old name.
  out.close();
  auto layout = checkFile(damaged);
  ASSERT_FALSE(layout.has_value());
  EXPECT_NE(layout.error().message.find("an unknown or repeated tensor encoder.conv1.bias"), std::string::npos)
      << layout.error().message;
}

TEST_F(ModelFileTest, WeightsBeyondTheMemoryAreRefused) {
  const std::uint64_t weights = weightBytes(testing::tinyShape());
  // The limit is inclusive: memory for exactly the weights is enough, and one byte less is
  // refused.
  EXPECT_TRUE(checkFile(*original_, weights).has_value());
  auto layout = checkFile(*original_, weights - 1);
  ASSERT_FALSE(layout.has_value());
  EXPECT_NE(layout.error().message.find("of weights are more than the"), std::string::npos) << layout.error().message;

  // The weights of a model as wide and deep as large-v3 allows, in single
  // precision, held as holes in a sparse file: its length is no bound.
  ModelHyperparameters widest = testing::largeV3PublishedShape();
  // 1536 divides evenly by the 24 heads below, so the shape passes the rule that heads divide the
  // state. weightBytes works from the shape alone, and no such file is written.
  widest.audioState = widest.textState = 1536;
  widest.audioHeads = widest.textHeads = 24;
  widest.audioLayers = widest.textLayers = 40;
  widest.fileType = GGML_FTYPE_ALL_F32;
  ASSERT_TRUE(checkHyperparameters(widest).has_value());
  // The braces make the shift 64 bits wide; 8 << 30 does not fit in a 32-bit int.
  EXPECT_GT(weightBytes(widest), std::uint64_t{8} << 30);
}

TEST_F(ModelFileTest, OnlyARegularFileIsAModel) {
  // O_DIRECTORY makes the open fail on anything but a folder, so the refusal below is about the
  // kind of file.
  const int fd = ::open(folder_->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto layout = checkModelFile(fd, kAllMemory);
  ::close(fd);
  ASSERT_FALSE(layout.has_value());
  EXPECT_EQ(layout.error().message, "the model is not a regular file");
}

}  // namespace
}  // namespace nuvaro::worker::whisper
