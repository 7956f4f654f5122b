/*
 * Translates the three Japanese kind words that the event schema offers into their wire names.
 */
#include "worker/engines/language/enrichment_assembly.h"

namespace nuvaro::worker {

std::string eventKind(std::string_view generated) {
  if (generated == "決定") return "decision";
  if (generated == "予定") return "plan";
  if (generated == "事実") return "fact";
  return std::string(generated);
}

}  // namespace nuvaro::worker
