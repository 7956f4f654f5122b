/*
 * Exercises catalog reading, validation and lookup against one JSON document that passes every
 * check. Most rule cases copy that document, change it, and compare the reason string returned, so
 * the tables pin down both which rule fires and which wins when several are broken. Documents of
 * the wrong shape are tested apart, since they fail with a JSON error and a member path instead of
 * a reason. Single files go straight to validate without any JSON. The lookup tests reuse the
 * valid document and depend on the order of its entries.
 */
#include "core/assistant/model_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace nuvaro::core {
namespace {

using nlohmann::json;

// Forty characters, the length the URL check accepts after "resolve/"; a branch name such as
// "main" in that place gives "bad url".
const std::string kRevision(40, 'a');
// Upper-case on purpose: the unchanged file must validate, so the digest check has to take
// upper-case hex digits. Dropping one character, or putting a "g" among 64, gives "bad sha256".
const std::string kDigest(64, 'F');

std::string hubUrl(std::string_view file = "weights.bin") {
  return "https://huggingface.co/owner/repo/resolve/" + kRevision + "/" + std::string(file);
}

// The size of 10 is what totalBytes must return for an entry holding just this file.
json file() { return {{"path", "model/weights.bin"}, {"url", hubUrl()}, {"sha256", kDigest}, {"size_bytes", 10}}; }

// The model name is derived from the id, so "claude" gets "claude-model", which ReadsAValidCatalog
// expects back.
json cloudEntry(std::string id, std::string provider) {
  return {{"id", id},       {"role", "cloud_llm"}, {"display_name", id},  {"tagline", ""},
          {"runtime", "cloud"}, {"provider", provider}, {"model", id + "-model"}, {"capabilities", {{"context_tokens", 1000}}}};
}

// A catalog that passes every check; each case below breaks one thing.
json validCatalog() {
  // Positions matter, because the tests address entries by index: 0 and 1 are the downloadable
  // transcription models, 2 the built-in one, 3 to 6 the cloud models and 7 the judge. Google has
  // a single cloud model, so erasing index 6 leaves that provider with none, while openai has two.
  // Add new entries at the end, or renumber the cases.
  return json::array({
      {{"id", "whisper-large"}, {"role", "transcription"}, {"display_name", "大"}, {"tagline", "t"},
       {"runtime", "whisper"}, {"files", json::array({file()})}, {"min_ram_gb", 16}},
      {{"id", "whisper-small"}, {"role", "transcription"}, {"display_name", "小"}, {"tagline", "t"},
       {"runtime", "whisper"}, {"files", json::array({file()})}, {"min_ram_gb", 8}},
      {{"id", "speech"}, {"role", "transcription"}, {"display_name", "s"}, {"tagline", "t"}, {"runtime", "system"}},
      cloudEntry("claude", "anthropic"),
      cloudEntry("gpt", "openai"),
      cloudEntry("gpt-mini", "openai"),
      cloudEntry("gemini", "google"),
      {{"id", "judge"}, {"role", "judge_llm"}, {"display_name", "j"}, {"tagline", ""}, {"runtime", "cloud"},
       {"model", "judge-model"}},
  });
}

// Goes through serialized text rather than the json object, so each case also passes through the
// parser.
std::expected<ModelCatalog, ModelCatalogReadError> read(const json& document) {
  return ModelCatalog::fromJsonData(document.dump());
}

// Flattens the three outcomes into one string that a table can compare: "accepted", the reason of
// a broken catalog rule, or the path of a JSON error. The prefix on the last keeps a document that
// failed to parse from matching an expected rule reason.
std::string reasonOf(const json& document) {
  const auto catalog = read(document);
  if (catalog) return "accepted";
  if (const auto* error = std::get_if<ModelCatalogError>(&catalog.error())) return error->reason;
  return "json error at " + std::get<platform::JsonError>(catalog.error()).path;
}

TEST(ModelCatalog, ReadsAValidCatalog) {
  const auto catalog = read(validCatalog());
  ASSERT_TRUE(catalog);
  ASSERT_EQ(catalog->entries.size(), 8u);
  const auto& claude = catalog->entries[3];
  EXPECT_EQ(claude.cloud, (CloudModel{CloudProvider::anthropic, "claude-model"}));
  EXPECT_EQ(claude.judgeModelName, std::nullopt);
  EXPECT_EQ(claude.capabilities, ModelCapabilities{1000});
  // The built-in entry leaves out both "files" and "min_ram_gb", so these two lines check that
  // missing members read as an empty list and 0.
  EXPECT_EQ(catalog->entries[2].files.size(), 0u);
  EXPECT_EQ(catalog->entries[2].minRAMGB, 0);
  EXPECT_EQ(catalog->entries[7].judgeModelName, "judge-model");
  EXPECT_EQ(catalog->entries[0].totalBytes(), 10);
}

// Several cases break more than one rule, and the expected reason fixes which is reported. With
// two judges, one on runtime "x", the answer is "one judge entry", so the count is checked before
// the single entries. Emptying the model of the sole anthropic entry gives "bad cloud entry", not
// the missing-provider reason.
TEST(ModelCatalog, ChecksInTheirOrder) {
  const struct {
    const char* name;
    std::function<void(json&)> change;
    std::string reason;
  } cases[] = {
      {"empty", [](json& c) { c = json::array(); }, "empty"},
      {"ids differing in case", [](json& c) { c[1]["id"] = "WHISPER-large"; }, "duplicate id"},
      {"two built-ins of a role", [](json& c) { c[0]["runtime"] = "system"; }, "role transcription needs one built-in entry"},
      {"no built-in of a role", [](json& c) { c.erase(2); }, "role transcription needs one built-in entry"},
      {"a provider without a cloud model", [](json& c) { c.erase(6); }, "every provider needs a cloud model"},
      {"two judges, one of them bad", [](json& c) { c.push_back(c[7]); c[8]["id"] = "judge2"; c[8]["runtime"] = "x"; },
       "one judge entry"},
      {"two speaker embeddings",
       [](json& c) {
         // Both entries use the system runtime and share a role, yet the expected reason is the
         // speaker embedding one, not the one about built-in entries.
         for (const char* id : {"emb1", "emb2"}) {
           c.push_back({{"id", id}, {"role", "speaker_embedding"}, {"display_name", ""}, {"tagline", ""},
                        {"runtime", "system"}});
         }
       },
       "one speaker embedding entry"},
      {"id with a space", [](json& c) { c[0]["id"] = "whisper large"; }, "bad id"},
      {"id with a slash", [](json& c) { c[0]["id"] = "whisper/large"; }, "bad id"},
      {"id with a non-ASCII letter", [](json& c) { c[0]["id"] = "whisperé"; }, "bad id"},
      {"empty id", [](json& c) { c[0]["id"] = ""; }, "bad id"},
      {"dot-dot id", [](json& c) { c[0]["id"] = ".."; }, "bad id"},
      {"cloud entry without capabilities", [](json& c) { c[3].erase("capabilities"); }, "bad cloud entry"},
      {"cloud entry with an empty model", [](json& c) { c[3]["model"] = ""; }, "bad cloud entry"},
      {"cloud entry with files", [](json& c) { c[3]["files"] = json::array({file()}); }, "bad cloud entry"},
      {"cloud entry of an unknown provider",
       [](json& c) { c.push_back(cloudEntry("mistral", "mistral")); }, "bad cloud entry"},
      {"judge with a known provider", [](json& c) { c[7]["provider"] = "anthropic"; }, "bad judge entry"},
      {"judge on the system runtime", [](json& c) { c[7]["runtime"] = "system"; }, "bad judge entry"},
      {"downloadable entry without files", [](json& c) { c[0].erase("files"); }, "no files"},
      {"built-in entry with a bad file",
       [](json& c) { c[2]["files"] = json::array({file()}); c[2]["files"][0]["size_bytes"] = 0; }, "bad size"},
      {"ids of letters, digits, dots, hyphens and underscores", [](json& c) { c[0]["id"] = "a.B-9_z"; }, "accepted"},
  };
  for (const auto& c : cases) {
    // A fresh document for each case, so that one change cannot leak into the next.
    json document = validCatalog();
    c.change(document);
    EXPECT_EQ(reasonOf(document), c.reason) << c.name;
  }
}

// The last case breaks path, URL and size together and expects "bad path", which fixes the path as
// the first check. Accepted forms include a bare file name, and a URL with a nested directory and
// a query.
TEST(ModelCatalog, ChecksFiles) {
  const struct {
    std::function<void(ModelFile&)> change;
    std::string reason;
  } cases[] = {
      {[](ModelFile&) {}, "ok"},
      {[](ModelFile& f) { f.path = "weights.bin"; }, "ok"},
      {[](ModelFile& f) { f.path = "/weights.bin"; }, "bad path"},
      {[](ModelFile& f) { f.path = "a//b"; }, "bad path"},
      {[](ModelFile& f) { f.path = "a/"; }, "bad path"},
      {[](ModelFile& f) { f.path = "a/./b"; }, "bad path"},
      {[](ModelFile& f) { f.path = "../b"; }, "bad path"},
      {[](ModelFile& f) { f.path = ""; }, "bad path"},
      {[](ModelFile& f) { f.url = "http://huggingface.co/o/r/resolve/" + kRevision + "/w"; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://huggingface.co:443/o/r/resolve/" + kRevision + "/w"; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://example.com/o/r/resolve/" + kRevision + "/w"; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://huggingface.co/o/r/resolve/main/w"; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://huggingface.co/o/r/resolve/" + kRevision; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://huggingface.co/o/r/blob/" + kRevision + "/w"; }, "bad url"},
      {[](ModelFile& f) { f.url = "https://huggingface.co/o/r/resolve/" + kRevision + "/dir/w?download=1"; }, "ok"},
      {[](ModelFile& f) { f.sizeBytes = 0; }, "bad size"},
      {[](ModelFile& f) { f.sha256 = kDigest.substr(1); }, "bad sha256"},
      {[](ModelFile& f) { f.sha256 = std::string(63, 'a') + "g"; }, "bad sha256"},
      {[](ModelFile& f) { f.path = ""; f.url = "x"; f.sizeBytes = 0; }, "bad path"},
  };
  for (const auto& c : cases) {
    // Size 1 is the smallest accepted value, next to the refused 0.
    ModelFile f{"model/weights.bin", hubUrl(), kDigest, 1};
    c.change(f);
    const auto checked = validate(f);
    EXPECT_EQ(checked ? std::string("ok") : checked.error().reason, c.reason) << f.path << " " << f.url;
  }
}

// These documents would break catalog rules as well, for instance by having no cloud models, so a
// JSON error here shows that the shape is read before the rules are checked. An empty path means
// the document itself is at fault.
TEST(ModelCatalog, RefusesDocumentsOfTheWrongShape) {
  const struct {
    std::string text;
    std::string path;
  } cases[] = {
      {"{}", ""},
      {"not json", ""},
      {R"([{"id":"a","role":"r","display_name":"d","tagline":"t"}])", "[0].runtime"},
      {R"([{"id":"a","role":"r","display_name":"d","tagline":"t","runtime":"system","min_ram_gb":"8"}])",
       "[0].min_ram_gb"},
      {R"([{"id":"a","role":"r","display_name":"d","tagline":"t","runtime":"w","files":[{"path":"p","url":"has space","sha256":"x","size_bytes":1}]}])",
       "[0].files[0].url"},
      {R"([{"id":"a","role":"r","display_name":"d","tagline":"t","runtime":"w","capabilities":{}}])",
       "[0].capabilities.context_tokens"},
  };
  for (const auto& c : cases) {
    const auto catalog = ModelCatalog::fromJsonData(c.text);
    ASSERT_FALSE(catalog) << c.text;
    ASSERT_TRUE(std::holds_alternative<platform::JsonError>(catalog.error())) << c.text;
    EXPECT_EQ(std::get<platform::JsonError>(catalog.error()).path, c.path) << c.text;
  }
}

TEST(ModelCatalog, AnswersLookups) {
  const auto catalog = read(validCatalog());
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->entry("gpt")->id, "gpt");
  // Lookup respects case, although two ids differing only in case count as duplicates.
  EXPECT_EQ(catalog->entry("GPT"), nullptr);
  EXPECT_EQ(catalog->builtInEntry("transcription")->id, "speech");
  // The memory bound is inclusive: 8 GB gets the model that needs 8, 32 GB gets the one needing
  // 16, and 4 GB fits neither download and falls back to the built-in entry.
  EXPECT_EQ(catalog->recommendedEntry("transcription", 8)->id, "whisper-small");
  EXPECT_EQ(catalog->recommendedEntry("transcription", 32)->id, "whisper-large");
  EXPECT_EQ(catalog->recommendedEntry("transcription", 4)->id, "speech");
  // No entry has the role "translation"; the answer comes from the transcription entries.
  EXPECT_EQ(catalog->recommendedEntry("translation", 64)->id, "whisper-large");
  EXPECT_EQ(catalog->judgeEntry()->id, "judge");
  ASSERT_EQ(catalog->cloudModels(CloudProvider::openai).size(), 2u);
  EXPECT_EQ(catalog->cloudModel(CloudProvider::openai, "gpt-mini")->id, "gpt-mini");
  // "claude" belongs to another provider, so the first openai entry is returned, just as when no
  // id is given.
  EXPECT_EQ(catalog->cloudModel(CloudProvider::openai, "claude")->id, "gpt");
  EXPECT_EQ(catalog->cloudModel(CloudProvider::openai)->id, "gpt");
  // Built directly, because fromJsonData refuses a catalog that lacks a cloud model for a
  // provider.
  ModelCatalog noCloud{{catalog->entries[2]}};
  EXPECT_EQ(noCloud.cloudModel(CloudProvider::google), nullptr);
}

TEST(ModelCatalog, TotalBytesSaturates) {
  ModelEntry entry;
  // A plain sum would overflow a signed 64-bit integer, which is undefined behaviour; the total
  // must stop at INT64_MAX.
  entry.files = {ModelFile{"a", "", "", INT64_MAX}, ModelFile{"b", "", "", 5}};
  EXPECT_EQ(entry.totalBytes(), INT64_MAX);
}

}  // namespace
}  // namespace nuvaro::core
