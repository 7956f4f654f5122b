// nuvaro-generate: writes a synthetic data folder for benchmarks, tests and
// demos. Progress and failures go to the log on standard error.
#include <iostream>
#include <sstream>
#include <string_view>
#include <vector>

#include "bench/generator/data_folder_generator.h"
#include "bench/generator/generate_arguments.h"
#include "platform/log/logger.h"

int main(int argc, char** argv) {
  using namespace nuvaro;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const platform::Logger log("Generator");
  auto options = bench::parseGenerateArguments(arguments);
  if (!options) {
    std::cerr << options.error() << "\n" << bench::kGenerateUsage << "\n";
    return 2;
  }
  auto generated = bench::generateDataFolder(*options);
  if (!generated) {
    log.error("generation failed: " + generated.error().detail);
    return 1;
  }
  return 0;
}
