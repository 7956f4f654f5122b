/*
 * Turns the generator options into a folder name, then returns the folder of that name or builds
 * it in a staging folder of its own process, which a single rename makes visible for reuse.
 */
#include "bench/generator/store_cache.h"

#include <unistd.h>

#include <sstream>
#include <system_error>

namespace nuvaro::bench {

std::expected<std::filesystem::path, GenerateError> cachedDataFolder(const std::filesystem::path& cacheFolder,
                                                                     GeneratorOptions options) {
  std::ostringstream name;
  // An option that changes the generated rows has to show up in this name, or two different
  // requests would share one folder.
  name << "segments-" << options.segmentCount << "-seed-" << options.seed << (options.externalToolAccess ? "-tools" : "")
       << (options.externalToolBrainWrite ? "-brain" : "") << "-memory-" << options.memoryItemCount << "-v"
       << kGeneratorVersion;
  const std::filesystem::path folder = cacheFolder / name.str();
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return folder;

  std::filesystem::create_directories(cacheFolder, error);
  const std::filesystem::path staging = cacheFolder / (".staging-" + name.str() + "-" + std::to_string(::getpid()));
  // An earlier process with the same pid may have left this folder behind, and generateDataFolder
  // refuses a folder that already holds a database.
  std::filesystem::remove_all(staging, error);
  options.dataFolder = staging;
  if (auto generated = generateDataFolder(options); !generated) {
    std::filesystem::remove_all(staging, error);
    return std::unexpected(generated.error());
  }
  std::filesystem::rename(staging, folder, error);
  // Another process may have finished the same folder first; theirs is as good.
  if (error && !std::filesystem::is_directory(folder)) {
    return std::unexpected(GenerateError{GenerateErrorKind::write, "cache folder: " + error.message()});
  }
  std::filesystem::remove_all(staging, error);
  return folder;
}

}  // namespace nuvaro::bench
