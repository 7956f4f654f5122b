// The model catalog: the models the application can offer, read from the
// host's JSON document and checked strictly as a whole.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/assistant/cloud_choices.h"
#include "core/localization/nuvaro_language.h"
#include "platform/json/reader.h"

namespace nuvaro::core {

// The one host model files may be downloaded from (over HTTPS, at
// revision-pinned "resolve" paths).
inline constexpr std::string_view kModelHubHost = "huggingface.co";

// A cloud model of one provider.
struct CloudModel {
  CloudProvider provider = CloudProvider::anthropic;
  std::string name;  // the provider's model name
  bool operator==(const CloudModel&) const = default;
};

// One downloadable file of a model.
struct ModelFile {
  std::string path;    // relative path of the file
  std::string url;     // where it is downloaded from (a well-formed URL text)
  std::string sha256;  // 64 hexadecimal digits
  std::int64_t sizeBytes = 0;
  bool operator==(const ModelFile&) const = default;
};

struct ModelCapabilities {
  std::int64_t contextTokens = 0;
  bool operator==(const ModelCapabilities&) const = default;
};

// A failed check of a catalog, with its short reason ("empty", "bad url", ...).
struct ModelCatalogError {
  std::string reason;
  bool operator==(const ModelCatalogError&) const = default;
};

// Checks one file: its path, then its URL, size and digest. Fails with "bad
// path", "bad url", "bad size" or "bad sha256", the first that applies.
std::expected<void, ModelCatalogError> validate(const ModelFile& file);

// True when `url` is an HTTPS URL of the model hub, without a port, whose
// path is owner/repository/"resolve"/<40 hex digits>/file path. False for a
// text that is no well-formed URL.
bool isModelHubResolveURL(std::string_view url);

// One model the application can offer.
struct ModelEntry {
  static constexpr std::string_view cloudRole = "cloud_llm";
  static constexpr std::string_view judgeRole = "judge_llm";
  static constexpr std::string_view speakerEmbeddingRole = "speaker_embedding";
  static constexpr std::string_view systemRuntime = "system";
  static constexpr std::string_view cloudRuntime = "cloud";  // what a judge entry runs on

  std::string id;
  std::string role;
  std::string displayName;
  std::string tagline;
  std::string runtime;
  std::vector<ModelFile> files;
  std::int64_t minRAMGB = 0;
  std::optional<ModelCapabilities> capabilities;
  std::optional<CloudModel> cloud;
  std::optional<std::string> judgeModelName;

  // True for a built-in model (runtime "system"), which needs no download.
  bool isBuiltIn() const { return runtime == systemRuntime; }
  // The sum of the files' sizes, saturated at the int64 range.
  std::int64_t totalBytes() const;
  // The display name and tagline are keys of localizable texts; a key
  // without a translation comes back unchanged.
  std::string_view localizedDisplayName(NuvaroLanguage language = NuvaroLanguage::ja) const;
  std::string_view localizedTagline(NuvaroLanguage language = NuvaroLanguage::ja) const;

  bool operator==(const ModelEntry&) const = default;
};

// Why a catalog document was refused: it is not a JSON array of entry
// objects of the right shape (the JSON error, with the path of the bad value;
// a malformed URL text is `unknownValue`), or it fails the check.
using ModelCatalogReadError = std::variant<platform::JsonError, ModelCatalogError>;

// An accepted catalog. Lookups return pointers into `entries`, valid while
// the catalog lives and is not changed; nullptr means none.
struct ModelCatalog {
  std::vector<ModelEntry> entries;  // in document order

  // Reads the catalog document (a JSON array of entry objects) and checks it
  // with `validate`. Fails with the JSON error or the first failed check; no
  // partial catalog is returned.
  static std::expected<ModelCatalog, ModelCatalogReadError> fromJsonData(std::string_view bytes);

  // Checks a list of entries in the documented order and fails with the
  // first reason found.
  static std::expected<void, ModelCatalogError> validate(const std::vector<ModelEntry>& entries);

  // The first entry whose id is exactly `id`.
  const ModelEntry* entry(std::string_view id) const;
  // The first entry of `role` that is built in.
  const ModelEntry* builtInEntry(std::string_view role) const;
  // The first entry of `role` needing at most `ramGB`; else the built-in
  // entry of `role`; else the catalog's first entry (nullptr only when the
  // catalog is empty, which an accepted catalog never is).
  const ModelEntry* recommendedEntry(std::string_view role, std::int64_t ramGB) const;
  // The first entry with the judge role.
  const ModelEntry* judgeEntry() const;
  // The cloud entries of `provider`, in document order.
  std::vector<const ModelEntry*> cloudModels(CloudProvider provider) const;
  // Among cloudModels(provider), the one with `preferredID`, else the first.
  const ModelEntry* cloudModel(CloudProvider provider, std::optional<std::string_view> preferredID = {}) const;

  bool operator==(const ModelCatalog&) const = default;
};

}  // namespace nuvaro::core
