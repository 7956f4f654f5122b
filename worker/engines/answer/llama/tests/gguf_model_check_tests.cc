/*
 * Damages copies of one tiny generated model, or writes malformed GGUF files, and expects each to
 * be refused with a reason that names the fault. Two layers are exercised: the header reader
 * through `readFile`, which stops at counts, lengths and truncation, and the full
 * `LlamaRuntime::load`, which also runs the model check and reports `modelRefused`. The suite
 * writes the tiny model once, and the cases read it or copy it into folders of their own, so a
 * case must not change it in place. Messages are compared by substring, so rewording a refusal
 * elsewhere breaks cases here. The last cases take the opposite side: unusual but valid models
 * must load, and one of them must generate.
 */
#include "worker/engines/answer/llama/gguf_model_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <vector>

#include "platform/testing/temporary_folder.h"
#include "worker/engines/answer/llama/gguf_file.h"
#include "worker/engines/answer/llama/llama_runtime.h"
#include "worker/engines/answer/llama/testing/hostile_gguf.h"
#include "worker/engines/answer/llama/testing/tiny_model.h"

namespace nuvaro::worker::llama {
namespace {

namespace fs = std::filesystem;
using platform::testing::TemporaryFolder;

// The folder of llama.cpp's vocabulary-only files, handed in by the build as a macro; without that
// definition the tests do not compile.
const fs::path kVocabularies = fs::path(NUVARO_LLAMA_VOCAB_DIR);

// Reads the header the way the runtime does, from an open descriptor and a size, but without the
// model check or llama.cpp. The descriptor is closed before the result is returned, so callers can
// use only what the reader has already taken from the file.
std::expected<GgufFile, std::string> readFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("test: cannot open");
  auto read = readGgufFile(fd, fs::file_size(file));
  ::close(fd);
  return read;
}

// Replaces the array of strings under `key`. The library takes C pointers and copies the texts, so
// `pointers` only has to live until the call returns, and `texts` must not change while it is
// being filled.
void setStrings(gguf_context* model, const char* key, const std::vector<std::string>& texts) {
  std::vector<const char*> pointers;
  for (const std::string& text : texts) pointers.push_back(text.c_str());
  gguf_set_arr_str(model, key, pointers.data(), pointers.size());
}

// The vocabulary of the tiny model's file, in order.
std::vector<std::string> tokenTexts(gguf_context* model) {
  // The key is sure to be there for copies of the tiny model, because `writeTinyModel` gives up on
  // a vocabulary file without it. A missing key would give -1, which the calls below do not
  // accept.
  const int64_t key = gguf_find_key(model, "tokenizer.ggml.tokens");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < gguf_get_arr_n(model, key); ++i) texts.emplace_back(gguf_get_arr_str(model, key, i));
  return texts;
}

// One tiny SentencePiece model for the suite, copied and damaged per case.
class GgufModelCheckTest : public ::testing::Test {
 protected:
  // Writing the model once saves every case from writing its 32,000 embedding rows again. A failed
  // write is a fatal failure here, as nothing below has meaning without the file.
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder;
    ASSERT_TRUE(testing::writeTinyModel(*folder_ / "tiny.gguf", kVocabularies / "ggml-vocab-llama-spm.gguf"));
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path original() { return *folder_ / "tiny.gguf"; }

  // A pointer rather than an object, so that the folder is made and removed with the suite and not
  // during static initialisation and exit.
  static inline TemporaryFolder* folder_ = nullptr;
};

TEST_F(GgufModelCheckTest, TheTinyModelReadsAsItWasWritten) {
  auto file = readFile(original());
  ASSERT_TRUE(file.has_value()) << file.error();
  EXPECT_EQ(file->version, 3u);
  ASSERT_NE(file->find("general.architecture"), nullptr);
  EXPECT_EQ(*file->find("general.architecture")->string(), "llama");
  EXPECT_EQ(file->find("llama.block_count")->integer(), 1);
  // The `f` matters: the file stores a 32-bit float, and the double 1e-5 is a slightly different
  // number, so comparing with that would fail.
  EXPECT_EQ(file->find("llama.attention.layer_norm_rms_epsilon")->number(), 1e-5f);
  const GgufValue* tokens = file->find("tokenizer.ggml.tokens");
  ASSERT_NE(tokens, nullptr);
  EXPECT_EQ(tokens->count, 32000u);
  EXPECT_EQ(tokens->element(1), "<s>");
  // Two tensors stand outside the layer, the embeddings and the output norm, and nine belong to
  // the single layer: five for attention with its norm, four for the feed-forward part with its
  // norm.
  ASSERT_EQ(file->tensors.size(), 11u);
  EXPECT_EQ(file->tensors.front().name, "token_embd.weight");
  EXPECT_EQ(file->tensors.front().shape, (std::vector<std::int64_t>{64, 32000}));
  EXPECT_EQ(file->tensors.front().bytes, 64u * 32000u * 4u);
  // The limit is the largest possible number, so the weights cannot be the cause of a refusal
  // here.
  EXPECT_TRUE(checkAnswerModel(*file, std::numeric_limits<std::uint64_t>::max()).has_value());
}

// Each damage llama.cpp would abort on, or throw through its interface for,
// is refused before it reads the file, and the folder answers as one without
// a model does.
TEST_F(GgufModelCheckTest, EveryValueLlamaAssertsOnIsRefusedBeforeItReadsTheFile) {
  struct Case {
    const char* damage;
    std::function<void(gguf_context*)> edit;
    // A part of the expected reason. It ties the refusal to the intended damage, since a copy
    // refused for some other fault would carry the same error code.
    const char* message;
  };
  // These three build an edit that sets one key. The closures keep the pointers and not the texts,
  // so pass string literals, which outlive the table.
  const auto setU32 = [](const char* key, std::uint32_t value) { return [=](gguf_context* m) { gguf_set_val_u32(m, key, value); }; };
  const auto setF32 = [](const char* key, float value) { return [=](gguf_context* m) { gguf_set_val_f32(m, key, value); }; };
  const auto setText = [](const char* key, const char* value) { return [=](gguf_context* m) { gguf_set_val_str(m, key, value); }; };
  // Each edit should leave exactly one fault to find. The unedited copy has 4 heads over a width
  // of 64, so a head is 16 wide: 3 key-value heads do not divide 4, a value length of 8 differs
  // from the derived key width of 16, and 65 heads would leave less than one column each.
  const std::vector<Case> cases{
      {"no layers", setU32("llama.block_count", 0), "llama.block_count is 0"},
      {"more layers than llama.cpp holds", setU32("llama.block_count", 513), "llama.block_count is 513"},
      {"2^32 - 1 layers", setU32("llama.block_count", 0xffffffffu), "llama.block_count is 4294967295"},
      {"a negative norm epsilon", setF32("llama.attention.layer_norm_rms_epsilon", -1.0f), "layer_norm_rms_epsilon is -1"},
      {"a norm epsilon that is not a number", setF32("llama.attention.layer_norm_rms_epsilon", std::nanf("")),
       "layer_norm_rms_epsilon is nan"},
      {"an infinite norm epsilon", setF32("llama.attention.layer_norm_rms_epsilon", INFINITY), "layer_norm_rms_epsilon is inf"},
      {"a WordPiece tokenizer over a SentencePiece vocabulary", setText("tokenizer.ggml.model", "bert"),
       "the tokenizer model \"bert\""},
      {"an unknown tokenizer", setText("tokenizer.ggml.model", "morse"), "the tokenizer model \"morse\""},
      {"every token the same text",
       [](gguf_context* m) { setStrings(m, "tokenizer.ggml.tokens", std::vector<std::string>(32000, "same")); },
       "repeats the token text of token 1"},
      {"two tokens of one text",
       [](gguf_context* m) {
         auto texts = tokenTexts(m);
         // The repeat is reported at the later of the two, hence token 500 in the message and not
         // 400.
         texts[500] = texts[400];
         setStrings(m, "tokenizer.ggml.tokens", texts);
       },
       "repeats the token text of token 500"},
      {"an empty token beside its stand-in",
       [](gguf_context* m) {
         auto texts = tokenTexts(m);
         texts[600] = "";
         // The two texts differ in the file, but llama.cpp names an empty token 600 "[EMPTY_600]"
         // as it loads the vocabulary, so token 601 collides with it there. The check has to
         // compare the texts as they will be after that renaming.
         texts[601] = "[EMPTY_600]";
         setStrings(m, "tokenizer.ggml.tokens", texts);
       },
       "repeats the token text of token 601"},
      {"a byte token not written <0xXX>",
       [](gguf_context* m) {
         auto texts = tokenTexts(m);
         // The token types are left alone, so token 3 still claims to be a byte while its text no
         // longer has the byte form.
         texts[3] = "ab";  // token 3 is the byte 0x00, typed as a byte
         setStrings(m, "tokenizer.ggml.tokens", texts);
       },
       "byte token 3 is not written <0xXX>"},
      {"no token for a byte",
       [](gguf_context* m) {
         auto texts = tokenTexts(m);
         texts[3] = "<0x00 renamed>";
         setStrings(m, "tokenizer.ggml.tokens", texts);
         // With its type left as byte, token 3 would be refused for its spelling, as in the case
         // above. Marking all tokens normal takes that reason away, and what remains is that
         // nothing stands for byte 0.
         const std::vector<std::int32_t> normal(texts.size(), 1);
         gguf_set_arr_data(m, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, normal.data(), normal.size());
       },
       "no token for byte 0"},
      {"token types shorter than the vocabulary",
       [](gguf_context* m) {
         const std::vector<std::int32_t> types(10, 1);
         gguf_set_arr_data(m, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
       },
       "token types that do not cover the vocabulary"},
      {"a BPE vocabulary without merges", setText("tokenizer.ggml.model", "gpt2"), "a BPE vocabulary without merges"},
      {"no beginning token in a BPE vocabulary",
       [](gguf_context* m) {
         gguf_set_val_str(m, "tokenizer.ggml.model", "gpt2");
         // Five tokens have the ids 0 to 4, so the beginning id 100 names none of them. The types
         // are cut to five and a merge is added so that the file does not also carry the faults of
         // the two cases before this one.
         setStrings(m, "tokenizer.ggml.tokens", {"a", "b", "c", "d", "e"});
         const std::vector<std::int32_t> normal(5, 1);
         gguf_set_arr_data(m, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, normal.data(), normal.size());
         setStrings(m, "tokenizer.ggml.merges", {"a b"});
         gguf_set_val_u32(m, "tokenizer.ggml.bos_token_id", 100);
       },
       "no beginning or end token"},
      {"an architecture the worker does not check", setText("general.architecture", "gemma"),
       "the architecture \"gemma\" is not one the worker runs"},
      {"a mixture of experts", setU32("llama.expert_count", 8), "llama.expert_count is 8"},
      {"no context length", [](gguf_context* m) { gguf_remove_key(m, "llama.context_length"); }, "llama.context_length is missing"},
      {"no feed-forward width", setU32("llama.feed_forward_length", 0), "llama.feed_forward_length is 0"},
      {"heads wider than the embedding", setU32("llama.attention.head_count", 65), "llama.attention.head_count is 65"},
      {"heads whose width is not the rotary width",
       [](gguf_context* m) {
         // Eight heads over a width of 64 are 8 wide, while the file still states the rotary width
         // of 16 that was written for four heads.
         gguf_set_val_u32(m, "llama.attention.head_count", 8);
         gguf_set_val_u32(m, "llama.attention.head_count_kv", 8);
       },
       "the rotary width differs from the head width"},
      {"key-value heads that do not divide the heads", setU32("llama.attention.head_count_kv", 3),
       "the key-value heads do not divide the heads"},
      {"keys and values of different widths", setU32("llama.attention.value_length", 8),
       "the key and value widths of a head differ"},
      {"an unknown rotary scaling", setText("llama.rope.scaling.type", "sideways"), "llama.rope.scaling.type is not one"},
      {"a rotary base that is not a number", setF32("llama.rope.freq_base", std::nanf("")), "llama.rope.freq_base is nan"},
      {"heads that differ between layers",
       [](gguf_context* m) {
         const std::vector<std::uint32_t> heads{4, 4};
         gguf_set_val_u32(m, "llama.block_count", 2);
         // The count passed is 1, so the key holds an array of a single number while the file now
         // states two layers.
         gguf_set_arr_data(m, "llama.attention.head_count", GGUF_TYPE_UINT32, heads.data(), 1);
       },
       "llama.attention.head_count is not one integer per layer"},
  };
  for (const Case& damage : cases) {
    SCOPED_TRACE(damage.damage);
    // A new folder for each case, because `load` takes only a folder with exactly one ".gguf"
    // file.
    TemporaryFolder model;
    ASSERT_TRUE(testing::rewriteModel(original(), model / "model.gguf", damage.edit));
    const auto loaded = LlamaRuntime::load(model.path());
    // Must be fatal: asking for `error()` of a result that holds a runtime is undefined behaviour.
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, LlamaErrorCode::modelRefused);
    EXPECT_NE(loaded.error().message.find(damage.message), std::string::npos) << loaded.error().message;
  }
}

// The limit is inclusive. The tensors add up to 8,356,608 bytes, of which the embeddings are
// 8,192,000: a limit of that sum passes, and one byte less is refused.
TEST_F(GgufModelCheckTest, WeightsBeyondTheMemoryAreRefused) {
  auto file = readFile(original());
  ASSERT_TRUE(file.has_value()) << file.error();
  std::uint64_t weights = 0;
  for (const GgufTensor& tensor : file->tensors) weights += tensor.bytes;
  EXPECT_TRUE(checkAnswerModel(*file, weights).has_value());
  const auto refused = checkAnswerModel(*file, weights - 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("of weights are more than the"), std::string::npos) << refused.error();
}

TEST_F(GgufModelCheckTest, AHeaderThatPassesTheFileIsRefused) {
  const auto bytesOf = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string whole = bytesOf(original());
  // Overwrites `width` bytes of a copy with the low bytes of `value`, which relies on a
  // little-endian host, as GGUF numbers are little-endian. The offsets follow the fixed start of
  // the file: the magic at 0, the version at 4 (four bytes), the tensor count at 8 and the key
  // count at 16 (eight bytes each).
  const auto patched = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
    std::string bytes = whole;
    std::memcpy(bytes.data() + offset, &value, width);
    return bytes;
  };
  struct Case {
    const char* damage;
    std::string bytes;
    const char* message;
  };
  // The two huge counts also exceed the reader's fixed bounds, yet the expected reason is the
  // file's size, so that comparison has to come first. The cut at 4096 falls inside the metadata
  // because 32,000 token texts take 8 bytes each for their lengths alone. The last tensor is
  // 32,768 bytes, a multiple of the 32-byte alignment, so no padding follows it and dropping one
  // byte cuts the tensor itself.
  const std::vector<Case> cases{
      {"no magic", "GGML" + whole.substr(4), "no GGUF magic"},
      {"version 1", patched(4, 1, 4), "version 1"},
      {"more tensors than the file holds", patched(8, std::uint64_t{1} << 40, 8), "more entries than the file holds"},
      {"more keys than the file holds", patched(16, std::numeric_limits<std::uint64_t>::max(), 8), "more entries than the file holds"},
      {"cut inside the metadata", whole.substr(0, 4096), "the file ends inside"},
      {"cut inside the last tensor", whole.substr(0, whole.size() - 1), "the file ends inside tensor blk.0.ffn_down.weight"},
  };
  TemporaryFolder folder;
  for (const Case& damage : cases) {
    SCOPED_TRACE(damage.damage);
    { std::ofstream(folder / "damaged.gguf", std::ios::binary | std::ios::trunc) << damage.bytes; }
    // The stream above lives in its own block, so it is closed and its bytes have reached the file
    // before the size is taken here.
    auto read = readFile(folder / "damaged.gguf");
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(damage.message), std::string::npos) << read.error();
  }
}

// Files made to make a reader hold what their counts and lengths claim are
// refused before anything is made for those.
TEST_F(GgufModelCheckTest, HostileHeadersAreRefusedBeforeAnythingIsMadeForThem) {
  // The long numbers are cut short so that the exact size of the few bytes before them does not
  // matter. For the byte array, 536,870,912 bytes less the 51 before the count and the 8 of the
  // count leave 536,870,853; for strings that rest is divided by 16, giving 33,554,428. The three
  // million keys do fit in their 63 MB file, so the bound on keys refuses them and not the file's
  // size.
  const std::map<testing::HostileGguf, std::string> messages{
      {testing::HostileGguf::manyKeys, "3000000 metadata keys, more than 1024"},
      {testing::HostileGguf::byteArrayOfTheRest, "general.pad is an array of 5368708"},
      {testing::HostileGguf::stringArrayOfAPart, "general.pad is an array of 335544"},
      {testing::HostileGguf::stringOfTheRest, "general.pad has a string of 5368708"},
      {testing::HostileGguf::keyOfTheRest, "a metadata key has a string of 5368708"},
      {testing::HostileGguf::metadataPastBound, "the metadata passes 32 MiB at c"},
  };
  TemporaryFolder folder;
  for (const auto& hostile : testing::kHostileGgufCases) {
    SCOPED_TRACE(hostile.name);
    const fs::path file = folder / (std::string(hostile.name) + ".gguf");
    ASSERT_TRUE(testing::writeHostileGguf(file, hostile.kind));
    const auto read = readFile(file);
    ASSERT_FALSE(read.has_value());
    // The common prefix tells a refusal by a bound from one for a file that ends early. `at`
    // throws for a kind without an entry, so a new kind of hostile file needs its message in the
    // map.
    EXPECT_NE(read.error().find("beyond what a model holds: " + messages.at(hostile.kind)), std::string::npos) << read.error();
    // Two of the files are not sparse and take tens of megabytes, so each is removed before the
    // next is written.
    fs::remove(file);
  }
}

// Every bound of the reader holds a file at it and refuses one past it, with
// a reason that names the bound.
TEST_F(GgufModelCheckTest, FilesAtEachBoundAreReadAndOnePastItAreRefused) {
  // The untouched model already uses part of two bounds, its keys and its metadata bytes. The
  // edits below fill up only what is left, and so land exactly on the bound whatever the
  // vocabulary file holds.
  auto sound = readFile(original());
  ASSERT_TRUE(sound.has_value()) << sound.error();
  const std::uint64_t soundKeys = sound->metadata.size();
  const std::uint64_t soundMetadata = sound->metadataBytes;
  struct Case {
    const char* bound;
    // `past` is 0 to land on the bound and 1 to go one beyond it.
    std::function<void(gguf_context*, std::uint64_t past)> edit;
    const char* message;
  };
  const auto setString = [](gguf_context* m, const char* key, std::uint64_t length) {
    gguf_set_val_str(m, key, std::string(static_cast<std::size_t>(length), 'p').c_str());
  };
  const std::vector<Case> cases{
      {"keys",
       [&](gguf_context* m, std::uint64_t past) {
         // Counting starts at the keys already there, so the file ends with 1024 keys, or 1025
         // when `past` is 1.
         for (std::uint64_t i = soundKeys; i < kMaxGgufKeys + past; ++i) gguf_set_val_u8(m, ("nuvaro.pad." + std::to_string(i)).c_str(), 1);
       },
       "1025 metadata keys, more than 1024"},
      {"a key's length",
       [](gguf_context* m, std::uint64_t past) { gguf_set_val_u8(m, std::string(kMaxGgufKeyBytes + past, 'k').c_str(), 1); },
       "a metadata key has a string of 65536 bytes, more than 65535"},
      {"an array's length",
       [](gguf_context* m, std::uint64_t past) {
         const std::vector<std::uint8_t> bytes(kMaxGgufArrayLength + past, 1);
         gguf_set_arr_data(m, "nuvaro.pad", GGUF_TYPE_UINT8, bytes.data(), bytes.size());
       },
       "nuvaro.pad is an array of 1048577 elements, more than 1048576"},
      {"an array of strings' length",
       [](gguf_context* m, std::uint64_t past) {
         // The cast only fits the library's parameter type, which lacks the outer const; the
         // pointers are read and not changed.
         const std::vector<const char*> texts(kMaxGgufArrayLength + past, "");
         gguf_set_arr_str(m, "nuvaro.pad", const_cast<const char**>(texts.data()), texts.size());
       },
       "nuvaro.pad is an array of 1048577 elements, more than 1048576"},
      {"a string's length", [&](gguf_context* m, std::uint64_t past) { setString(m, "nuvaro.pad", kMaxGgufStringBytes + past); },
       "nuvaro.pad has a string of 16777217 bytes, more than 16777216"},
      {"the metadata's bytes",
       [&](gguf_context* m, std::uint64_t past) {
         // Two keys of 12 bytes with string values: 32 bytes each beside their texts.
         const std::uint64_t first = kMaxGgufStringBytes;
         // One string cannot fill the metadata, as its own bound is 16 MiB of the 32, so the first
         // takes its full length and the second takes the rest.
         setString(m, "nuvaro.pad.a", first);
         // The 32 bytes of each key are 8 for the name's length, 12 for the name, 4 for the type
         // and 8 for the text's length. This must match how the reader counts `metadataBytes`: if
         // the reader counts differently, the file misses the bound and one of the two rounds
         // fails.
         setString(m, "nuvaro.pad.b", kMaxGgufMetadataBytes - soundMetadata - 2 * 32 - first + past);
       },
       "the metadata passes 32 MiB at nuvaro.pad.b"},
  };
  TemporaryFolder folder;
  for (const Case& bound : cases) {
    SCOPED_TRACE(bound.bound);
    for (const std::uint64_t past : {0, 1}) {
      ASSERT_TRUE(testing::rewriteModel(original(), folder / "model.gguf", [&](gguf_context* m) { bound.edit(m, past); }));
      const auto read = readFile(folder / "model.gguf");
      if (past == 0) {
        ASSERT_TRUE(read.has_value()) << read.error();
        // A file on the bound must also pass the model check, so neither the padding nor its
        // unknown keys may be a reason to refuse.
        EXPECT_TRUE(checkAnswerModel(*read, std::numeric_limits<std::uint64_t>::max()).has_value());
      } else {
        ASSERT_FALSE(read.has_value());
        EXPECT_NE(read.error().find(bound.message), std::string::npos) << read.error();
      }
    }
  }
  // The tensor count is tried apart from the table, since those edits change only metadata. This
  // file has no metadata and is no model, so just the reader sees it.
  for (const std::uint64_t past : {0, 1}) {
    ASSERT_TRUE(testing::writeTensorTable(folder / "tensors.gguf", kMaxGgufTensors + past));
    const auto read = readFile(folder / "tensors.gguf");
    EXPECT_EQ(read.has_value(), past == 0) << (read ? "" : read.error());
    if (!read) {
      EXPECT_NE(read.error().find("16385 tensors, more than 16384"), std::string::npos) << read.error();
    }
  }
}

TEST_F(GgufModelCheckTest, ALinkInTheModelsPlaceIsRefusedNotFollowed) {
  TemporaryFolder model;
  // The link leads to a sound model, so the link itself is the one thing left to refuse.
  fs::create_symlink(original(), model / "model.gguf");
  const auto loaded = LlamaRuntime::load(model.path());
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error().code, LlamaErrorCode::modelRefused);
  EXPECT_NE(loaded.error().message.find("is a link"), std::string::npos) << loaded.error().message;

  TemporaryFolder folderOfThatName;
  // A folder with the model's name counts as something wrong in its place, `modelRefused`, and not
  // as a missing model.
  fs::create_directory(folderOfThatName / "model.gguf");
  EXPECT_EQ(LlamaRuntime::load(folderOfThatName.path()).error().code, LlamaErrorCode::modelRefused);
}

// Heads need not divide the embedding width: with a key length of their own,
// as the Qwen 3 models have, three heads of 16 over a width of 64 pass the
// check, load and generate.
TEST_F(GgufModelCheckTest, HeadsThatDoNotDivideTheWidthLoadAndRun) {
  TemporaryFolder model;
  // Together the heads are 48 wide, so the query, key and value weights map 64 columns to 48 and
  // the output maps 48 back to 64.
  ASSERT_TRUE(testing::writeTinyModel(model / "model.gguf", kVocabularies / "ggml-vocab-llama-spm.gguf", testing::kTinyChatTemplate,
                                      {.heads = 3, .headWidth = 16}));
  auto loaded = LlamaRuntime::load(model.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  UserInput input;
  input.chat.push_back(ChatMessage{ChatMessage::Role::user, "Hello", std::nullopt, std::nullopt});
  auto prepared = loaded->prepare(input);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message;
  int chunks = 0;
  // The end-of-sequence token cannot win in this model, so the run goes on to its four tokens
  // unless the handler returns false.
  const auto generated = loaded->generate(*prepared, {.maxTokens = 4}, {}, [&](const GenerationEvent& event) {
    // Adds 1 for a text chunk and 0 for other events, so the completion info at the end cannot
    // make the count pass by itself.
    chunks += std::holds_alternative<TextChunk>(event);
    return true;
  });
  ASSERT_TRUE(generated.has_value()) << generated.error().message;
  EXPECT_GT(chunks, 0);
}

// The check refuses nothing a real model holds: a BPE vocabulary as the Qwen
// and Llama 3 models carry it loads, as the SentencePiece one does.
TEST_F(GgufModelCheckTest, ABpeVocabularyLoads) {
  TemporaryFolder model;
  // The merges come over with the vocabulary file's metadata, which a SentencePiece file merely
  // relabelled as BPE lacks. Only the architecture and the shape are written anew.
  ASSERT_TRUE(testing::writeTinyModel(model / "model.gguf", kVocabularies / "ggml-vocab-qwen2.gguf"));
  auto loaded = LlamaRuntime::load(model.path());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
}

}  // namespace
}  // namespace nuvaro::worker::llama
