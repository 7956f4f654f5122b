/*
 * Reads the JSON model catalog, refuses it at the first broken rule, and answers lookups over the
 * accepted entries. Loading runs in two passes: the read helpers turn JSON into entries and report
 * shape errors with the path of the bad value, then the catalog-wide check runs, which ends by
 * checking entry after entry and file after file. The URL helpers serve both passes: the reader
 * asks for a well-formed text, the file check for a pinned hub address. Lookups scan the entries
 * in document order, so the order in the document decides which model wins.
 */
#include "core/assistant/model_catalog.h"

#include <algorithm>
#include <limits>
#include <set>

#include "core/localization/localized_text.h"
#include "platform/text/case_mapping.h"

namespace nuvaro::core {
namespace {

using platform::JsonError;
using platform::JsonErrorKind;

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Needs a character that passed isHexDigit; another one gives a meaningless number. For example
// 'F' gives 15.
int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// True for an empty text, so callers test the length as well.
bool allHex(std::string_view text) { return std::all_of(text.begin(), text.end(), isHexDigit); }

// The parts of a URL text that the hub test looks at.
struct UrlParts {
  // As written, without lowercasing; empty when the text has no scheme.
  std::string_view scheme;
  // Set when "//" follows the scheme, even if the host after it is empty.
  bool hasAuthority = false;
  std::string_view host;
  // Set by the colon alone, so "host:" with no digits counts as having a port.
  bool hasPort = false;
  // Still percent-encoded, without the query and fragment.
  std::string_view path;
};

// '%' is left out on purpose of the set: parseUrl handles it first, because it needs two hex
// digits after it. Non-ASCII bytes and spaces are refused.
bool isUrlCharacter(char c) {
  if (isAsciiLetter(c) || isAsciiDigit(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAsciiLetter(text.front())) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '+' || c == '-' || c == '.'; });
}

// Splits a URL text into its parts; none when it is not a well-formed URL
// (empty, a character a URL cannot hold, a broken percent escape, a first
// path segment with a colon that is no scheme).
std::optional<UrlParts> parseUrl(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // The bounds test comes first so the two digits can be read. In "a%4" the '%' is at 1 and 1
      // + 2 reaches the size 3, so the text is refused.
      if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return std::nullopt;
      i += 2;
    } else if (!isUrlCharacter(text[i])) {
      return std::nullopt;
    }
  }
  UrlParts parts;
  std::string_view rest = text;
  const auto colon = rest.find(':');
  const auto firstDelimiter = rest.find_first_of("/?#");
  // A colon is a scheme's end only before the first delimiter: "a/b:c" has its colon at 3 after
  // the slash at 1, so it is all path. Without a delimiter the position is npos, the largest
  // value, and any colon qualifies.
  if (colon != std::string_view::npos && colon < firstDelimiter) {
    if (!isScheme(rest.substr(0, colon))) return std::nullopt;
    parts.scheme = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The npos case needs its own branch, since substr with a start past the end throws.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    // User information ends at the last '@' and must go before the port search, as it can hold a
    // colon itself: "u:p@h" leaves the host "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    const auto portColon = authority.rfind(':');
    const auto bracket = authority.rfind(']');
    // Colons inside a bracketed IPv6 host are no port mark. In "[::1]" the last colon comes before
    // the bracket; in "[::1]:80" it comes after it, so a port is found.
    if (portColon != std::string_view::npos && (bracket == std::string_view::npos || portColon > bracket)) {
      parts.hasPort = true;
      authority = authority.substr(0, portColon);
    }
    parts.hasAuthority = true;
    parts.host = authority;
  }
  parts.path = rest.substr(0, rest.find_first_of("?#"));
  return parts;
}

// Relies on parseUrl having checked the escapes, as it tests only that two characters follow.
// "%2F" becomes 2 * 16 + 15 = 47, which is '/'.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// The path's components as URL readers list them: "/" first for an absolute
// path, then the non-empty pieces, percent-decoded.
std::vector<std::string> pathComponents(std::string_view path) {
  std::vector<std::string> components;
  if (path.starts_with('/')) components.emplace_back("/");
  std::size_t start = 0;
  // The bound includes size() so that a path ending in a slash gets one last, empty piece, which
  // is skipped.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Decoding after the split keeps an encoded slash inside its component. "/a//b%2Fc" gives "/",
    // "a" and "b/c".
    if (!piece.empty()) components.push_back(percentDecoded(piece));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return components;
}

// Each piece between slashes must be a real name, so an empty path, a leading, trailing or doubled
// slash and dot segments all fail: "a/b.bin" passes, "/a", "a/" and "../a" do not.
bool isGoodPath(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    const auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool isGoodID(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_'; });
}

ModelCatalogError failure(std::string reason) { return ModelCatalogError{std::move(reason)}; }

// Stops at the first bad file. An empty list passes; whether an entry may have no files is decided
// by validateEntry.
std::expected<void, ModelCatalogError> validateFiles(const std::vector<ModelFile>& files) {
  for (const auto& file : files) {
    if (auto checked = validate(file); !checked) return checked;
  }
  return {};
}

// The role picks the rule set: cloud and judge entries must list no files, and the remaining roles
// need files unless the entry is built in. A built-in entry that does list files still has them
// checked.
std::expected<void, ModelCatalogError> validateEntry(const ModelEntry& entry) {
  if (!isGoodID(entry.id)) return std::unexpected(failure("bad id"));
  if (entry.role == ModelEntry::cloudRole) {
    if (!entry.files.empty() || !entry.cloud || entry.cloud->name.empty() || !entry.capabilities) {
      return std::unexpected(failure("bad cloud entry"));
    }
    return {};
  }
  if (entry.role == ModelEntry::judgeRole) {
    if (!entry.files.empty() || entry.runtime != ModelEntry::cloudRuntime || !entry.judgeModelName ||
        entry.judgeModelName->empty()) {
      return std::unexpected(failure("bad judge entry"));
    }
    return {};
  }
  if (!entry.isBuiltIn() && entry.files.empty()) return std::unexpected(failure("no files"));
  return validateFiles(entry.files);
}

// --- Reading the document ---

std::expected<ModelFile, JsonError> readFile(const nlohmann::json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(JsonError{JsonErrorKind::notAnObject, path});
  ModelFile file;
  auto filePath = platform::requiredString(value, "path", path);
  if (!filePath) return std::unexpected(filePath.error());
  auto url = platform::requiredString(value, "url", path);
  if (!url) return std::unexpected(url.error());
  // A malformed URL is a read error that carries its path in the document. A well-formed URL that
  // is not a hub address gets through here and fails later as "bad url".
  if (!parseUrl(*url)) return std::unexpected(JsonError{JsonErrorKind::unknownValue, platform::memberPath(path, "url")});
  auto sha = platform::requiredString(value, "sha256", path);
  if (!sha) return std::unexpected(sha.error());
  auto size = platform::requiredWholeNumber(value, "size_bytes", path);
  if (!size) return std::unexpected(size.error());
  return ModelFile{std::move(*filePath), std::move(*url), std::move(*sha), *size};
}

std::expected<ModelEntry, JsonError> readEntry(const nlohmann::json& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(JsonError{JsonErrorKind::notAnObject, path});
  ModelEntry entry;
  // Pairs each required member with the field it fills; the list order decides which error is
  // reported when several are missing.
  for (auto [key, field] : {std::pair{"id", &entry.id}, std::pair{"role", &entry.role},
                            std::pair{"display_name", &entry.displayName}, std::pair{"tagline", &entry.tagline},
                            std::pair{"runtime", &entry.runtime}}) {
    auto text = platform::requiredString(value, key, path);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto files = platform::optionalArray(value, "files", path);
  if (!files) return std::unexpected(files.error());
  // Two levels: the test above catches a read error, this one an absent member, which leaves the
  // entry without files.
  if (*files) {
    const std::string filesPath = platform::memberPath(path, "files");
    for (std::size_t i = 0; i < (*files)->size(); ++i) {
      auto file = readFile((**files)[i], platform::elementPath(filesPath, i));
      if (!file) return std::unexpected(file.error());
      entry.files.push_back(std::move(*file));
    }
  }
  auto minRAM = platform::optionalWholeNumber(value, "min_ram_gb", path);
  if (!minRAM) return std::unexpected(minRAM.error());
  // Zero stands for no stated need, so recommendedEntry accepts the entry for any amount of memory
  // from 0 up.
  entry.minRAMGB = minRAM->value_or(0);
  auto capabilities = platform::optionalObject(value, "capabilities", path);
  if (!capabilities) return std::unexpected(capabilities.error());
  if (*capabilities) {
    auto tokens = platform::requiredWholeNumber(**capabilities, "context_tokens", platform::memberPath(path, "capabilities"));
    if (!tokens) return std::unexpected(tokens.error());
    entry.capabilities = ModelCapabilities{*tokens};
  }
  auto provider = platform::optionalString(value, "provider", path);
  if (!provider) return std::unexpected(provider.error());
  auto model = platform::optionalString(value, "model", path);
  if (!model) return std::unexpected(model.error());
  // An unknown provider is no error: its "model" names a judge model instead.
  const auto knownProvider = *provider ? cloudProviderFromRawValue(**provider) : std::nullopt;
  // An absent provider takes the else branch too. A known provider without a model leaves both
  // fields empty, which validateEntry refuses for a cloud entry.
  if (knownProvider) {
    if (*model) entry.cloud = CloudModel{*knownProvider, std::move(**model)};
  } else {
    entry.judgeModelName = std::move(*model);
  }
  return entry;
}

}  // namespace

std::expected<void, ModelCatalogError> validate(const ModelFile& file) {
  if (!isGoodPath(file.path)) return std::unexpected(failure("bad path"));
  if (!isModelHubResolveURL(file.url)) return std::unexpected(failure("bad url"));
  if (file.sizeBytes < 1) return std::unexpected(failure("bad size"));
  // The length test is needed beside allHex, which accepts an empty text. Both letter cases pass.
  if (file.sha256.size() != 64 || !allHex(file.sha256)) return std::unexpected(failure("bad sha256"));
  return {};
}

// Scheme and host are compared exactly, so "HTTPS" is refused, and so is an explicit port, even
// the default one.
bool isModelHubResolveURL(std::string_view url) {
  const auto parts = parseUrl(url);
  if (!parts || parts->scheme != "https" || !parts->hasAuthority || parts->host != kModelHubHost || parts->hasPort) {
    return false;
  }
  const auto components = pathComponents(parts->path);
  // The root "/" is component 0, so owner and repository are 1 and 2, "resolve" is 3 and the
  // revision 4. Six is the least that leaves a file name at 5; deeper file paths give more.
  return components.size() >= 6 && components[0] == "/" && components[3] == "resolve" &&
         components[4].size() == 40 && allHex(components[4]);
}

std::int64_t ModelEntry::totalBytes() const {
  std::int64_t total = 0;
  for (const auto& file : files) {
    // On overflow the stored sum has wrapped, so the sign of the added size tells the direction: a
    // positive one can only pass the upper end. Returning at once keeps the wrapped value out of
    // later additions.
    if (__builtin_add_overflow(total, file.sizeBytes, &total)) {
      return file.sizeBytes > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    }
  }
  return total;
}

std::string_view ModelEntry::localizedDisplayName(NuvaroLanguage language) const {
  return localized(displayName, language);
}

std::string_view ModelEntry::localizedTagline(NuvaroLanguage language) const { return localized(tagline, language); }

std::expected<ModelCatalog, ModelCatalogReadError> ModelCatalog::fromJsonData(std::string_view bytes) {
  auto document = platform::parseJson(bytes);
  if (!document) return std::unexpected(document.error());
  if (!document->is_array()) return std::unexpected(JsonError{JsonErrorKind::wrongType, ""});
  ModelCatalog catalog;
  for (std::size_t i = 0; i < document->size(); ++i) {
    auto entry = readEntry((*document)[i], platform::elementPath("", i));
    if (!entry) return std::unexpected(entry.error());
    catalog.entries.push_back(std::move(*entry));
  }
  // Runs after the whole document was read, so a shape error in a late entry is reported before a
  // failed check in an early one. Inside this class the name means the check of the list, not the
  // one for a single file.
  if (auto checked = validate(catalog.entries); !checked) return std::unexpected(checked.error());
  return catalog;
}

std::expected<void, ModelCatalogError> ModelCatalog::validate(const std::vector<ModelEntry>& entries) {
  if (entries.empty()) return std::unexpected(failure("empty"));

  std::set<std::string> lowercasedIDs;
  for (const auto& entry : entries) {
    // Ids that differ only in letter case collide: "Model-A" and "model-a" are duplicates,
    // although entry() compares exactly. This comes before the id syntax check, so two empty ids
    // report "duplicate id".
    if (!lowercasedIDs.insert(platform::lowercased(entry.id)).second) return std::unexpected(failure("duplicate id"));
  }

  // Roles in order of first appearance, so the reported role is stable.
  std::vector<std::string_view> roles;
  for (const auto& entry : entries) {
    if (std::find(roles.begin(), roles.end(), entry.role) == roles.end()) roles.push_back(entry.role);
  }
  for (const auto role : roles) {
    if (role == ModelEntry::cloudRole || role == ModelEntry::judgeRole || role == ModelEntry::speakerEmbeddingRole) {
      continue;
    }
    // Both none and two are refused, so in an accepted catalog builtInEntry has one candidate for
    // such a role. Role names are not checked against a list; a new one simply falls under this
    // rule.
    const auto builtIns = std::count_if(entries.begin(), entries.end(),
                                        [&](const ModelEntry& e) { return e.role == role && e.isBuiltIn(); });
    if (builtIns != 1) return std::unexpected(failure("role " + std::string(role) + " needs one built-in entry"));
  }

  // Returns a count in spite of its name; the checks below compare it with both 0 and 1.
  const auto hasRole = [&](std::string_view role) {
    return std::count_if(entries.begin(), entries.end(), [&](const ModelEntry& e) { return e.role == role; });
  };
  if (hasRole(ModelEntry::cloudRole) > 0) {
    // A catalog may have no cloud entries at all, but with one present each provider must be
    // covered.
    for (const auto provider : kAllCloudProviders) {
      const bool named = std::any_of(entries.begin(), entries.end(),
                                     [&](const ModelEntry& e) { return e.cloud && e.cloud->provider == provider; });
      if (!named) return std::unexpected(failure("every provider needs a cloud model"));
    }
  }
  if (hasRole(ModelEntry::judgeRole) > 1) return std::unexpected(failure("one judge entry"));
  if (hasRole(ModelEntry::speakerEmbeddingRole) > 1) return std::unexpected(failure("one speaker embedding entry"));

  // The checks of single entries come last, after those that look at the list as a whole.
  for (const auto& entry : entries) {
    if (auto checked = validateEntry(entry); !checked) return checked;
  }
  return {};
}

const ModelEntry* ModelCatalog::entry(std::string_view id) const {
  for (const auto& e : entries) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

const ModelEntry* ModelCatalog::builtInEntry(std::string_view role) const {
  for (const auto& e : entries) {
    if (e.role == role && e.isBuiltIn()) return &e;
  }
  return nullptr;
}

// The first match wins, not the largest. With needs of 16, 8 and 0 in that order, 12 GB picks the
// 8 entry; with the 0 entry first, that one would win. Demanding models therefore belong first in
// the document.
const ModelEntry* ModelCatalog::recommendedEntry(std::string_view role, std::int64_t ramGB) const {
  for (const auto& e : entries) {
    if (e.role == role && e.minRAMGB <= ramGB) return &e;
  }
  if (const auto* builtIn = builtInEntry(role)) return builtIn;
  // This entry can have another role than the one asked for.
  return entries.empty() ? nullptr : &entries.front();
}

const ModelEntry* ModelCatalog::judgeEntry() const {
  for (const auto& e : entries) {
    if (e.role == ModelEntry::judgeRole) return &e;
  }
  return nullptr;
}

std::vector<const ModelEntry*> ModelCatalog::cloudModels(CloudProvider provider) const {
  std::vector<const ModelEntry*> found;
  for (const auto& e : entries) {
    // Testing the optional before reading it matters for lists that were filled in without
    // validate.
    if (e.role == ModelEntry::cloudRole && e.cloud && e.cloud->provider == provider) found.push_back(&e);
  }
  return found;
}

const ModelEntry* ModelCatalog::cloudModel(CloudProvider provider, std::optional<std::string_view> preferredID) const {
  const auto models = cloudModels(provider);
  if (models.empty()) return nullptr;
  if (preferredID) {
    for (const auto* model : models) {
      // An id that is unknown or belongs to another provider matches nothing here and falls back
      // to the first model.
      if (model->id == *preferredID) return model;
    }
  }
  return models.front();
}

}  // namespace nuvaro::core
