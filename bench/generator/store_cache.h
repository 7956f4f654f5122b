// Generated data folders kept in a cache folder and reused, so benchmarks and
// end-to-end tests generate each size once.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "bench/generator/data_folder_generator.h"

namespace nuvaro::bench {

// Raised whenever the generator's output changes, so that folders written by
// an older generator are not reused.
inline constexpr int kGeneratorVersion = 7;

// The data folder of `options` (its `dataFolder` is ignored) inside
// `cacheFolder`, named after the segment count, seed, flags and generator
// version: reused when a complete one exists, otherwise generated under a
// temporary name and moved into place once complete, so an interrupted run
// never leaves a folder that looks reusable. Fails as generateDataFolder
// does, or with `write` when the folder cannot be moved into place.
std::expected<std::filesystem::path, GenerateError> cachedDataFolder(const std::filesystem::path& cacheFolder,
                                                                     GeneratorOptions options);

}  // namespace nuvaro::bench
