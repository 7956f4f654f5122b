/*
 * Gives store reads one shared logger, readable error type names and a single way to log a failure
 * and hide its details from the caller.
 */
#include "retrieval/tools/read_store.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace nuvaro::retrieval {

const platform::Logger& retrievalLogger() {
  static const platform::Logger logger(platform::kCategoryRetrieval);
  return logger;
}

std::string typeName(const std::type_info& type) {
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as deleter.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
  // Drop the namespaces of a plain name; a template's arguments keep theirs.
  if (name.find('<') == std::string::npos) {
    // Cutting at the last "::" could land inside a template's arguments, so those names skip this.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  }
  return name;
}

ToolError readFailure(std::string_view errorType) {
  retrievalLogger().error("read failed " + std::string(errorType));
  return toolError(ToolError::Kind::unreadable);
}

}  // namespace nuvaro::retrieval
