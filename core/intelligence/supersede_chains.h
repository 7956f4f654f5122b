// Supersede chains: judged "newer replaces older" pairs merged with the
// stored replace links of events into straight chains in time order, as the
// link corrections the store applies.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/intelligence/events.h"

namespace nuvaro::core {

// One judged relation: `newer` replaces `older` (event ids).
struct SupersedePair {
  std::string newer;
  std::string older;
  bool operator==(const SupersedePair&) const = default;
};

struct SupersedeChain {
  // The link corrections that turn every group of events touched by an
  // accepted pair into one chain in `SavedEvent::isBefore` order, each event
  // replacing the one just before it and the earliest replacing nothing.
  // Groups are joined by the stored links between the given events and by the
  // pairs; a pair is accepted when both ids are among `events` and its older
  // event comes strictly before its newer one. Chains come out in the text
  // order of their smallest ids, each complete; untouched groups give none.
  //
  // Callers' contract: pass whole chains. Only `events` are seen, so a
  // stored link to an event left out joins nothing, and when such an event
  // heads a touched chain its link is cleared; an event left out that
  // replaces one of `events` keeps its link and may fork the chain. Pass, for
  // every event given, all events linked to it in either direction, followed
  // transitively; `unresolvedLinks` names the stored links that fail this.
  static std::vector<SupersedeChange> chains(std::span<const SavedEvent> events, std::span<const SupersedePair> pairs);

  // The ids that events of the list replace but that are not in the list
  // (each once, in the order first met): the events a caller still has to
  // add before calling `chains`.
  static std::vector<std::string> unresolvedLinks(std::span<const SavedEvent> events);
};

}  // namespace nuvaro::core
