/*
 * Links events into disjoint groups, then walks each group that an accepted pair touched in time
 * order and reports the events whose stored link differs from the one their place in the chain
 * demands. `chains` indexes events by canonical id, unites groups by stored links, then unites and
 * marks them by pairs. Group members are gathered only after the last union, because roots may
 * change until then. The index and the groups of members hold pointers into the caller's `events`,
 * which must stay in place during the call.
 */
#include "core/intelligence/supersede_chains.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "platform/text/normalization.h"

namespace nuvaro::core {
namespace {

// Ids are compared in their canonical composition, so that text order and
// identity agree (for the UUID strings of the store this changes nothing).
using Id = std::string;

// Disjoint sets of ids. An id without an entry in `parent_` is its own root, so single events need
// no setup, and a root is always the smallest id of its group.
class Groups {
 public:
  // Follows parents up to the root. This ends because `unite` hangs only a larger root below a
  // smaller one.
  Id find(const Id& id) const {
    Id current = id;
    while (true) {
      const auto it = parent_.find(current);
      if (it == parent_.end() || it->second == current) return current;
      current = it->second;
    }
  }

  void unite(const Id& a, const Id& b) {
    const Id ra = find(a), rb = find(b);
    if (ra == rb) return;
    const Id& small = ra < rb ? ra : rb;
    const Id& large = ra < rb ? rb : ra;
    parent_[large] = small;
    // The mark moves with the root: if "b" is touched and joins "a", then "a" becomes the touched
    // root.
    if (touched_.erase(large) > 0) touched_.insert(small);
  }

  void touch(const Id& id) { touched_.insert(find(id)); }

  std::set<Id> touchedRoots() const {
    std::set<Id> roots;  // ascending text order: the ids are canonical already
    for (const Id& id : touched_) roots.insert(find(id));
    return roots;
  }

 private:
  std::unordered_map<Id, Id> parent_;
  std::unordered_set<Id> touched_;
};

}  // namespace

std::vector<SupersedeChange> SupersedeChain::chains(std::span<const SavedEvent> events,
                                                    std::span<const SupersedePair> pairs) {
  std::unordered_map<Id, const SavedEvent*> byID;
  std::vector<Id> order;  // map keys in input order
  for (const SavedEvent& event : events) {
    Id id = platform::nfc(event.id);
    // With duplicate ids the first event wins, and later ones take no part in the chains.
    if (byID.emplace(id, &event).second) order.push_back(std::move(id));
  }

  Groups groups;
  for (const Id& id : order) {
    const SavedEvent& event = *byID.at(id);
    if (!event.supersedes) continue;
    const Id older = platform::nfc(*event.supersedes);
    if (byID.contains(older)) groups.unite(id, older);
  }

  for (const SupersedePair& pair : pairs) {
    const Id newer = platform::nfc(pair.newer), older = platform::nfc(pair.older);
    const auto n = byID.find(newer), o = byID.find(older);
    if (n == byID.end() || o == byID.end()) continue;
    // The strict comparison also rejects a pair that names one event twice.
    if (!o->second->isBefore(*n->second)) continue;
    groups.unite(newer, older);
    // Needed even when both events already share a group, since a stored fork there must still be
    // straightened.
    groups.touch(newer);
  }

  std::map<Id, std::vector<const SavedEvent*>> members;
  // Filling in input order lets the stable sort keep that order for events that tie.
  for (const Id& id : order) members[groups.find(id)].push_back(byID.at(id));

  std::vector<SupersedeChange> changes;
  for (const Id& root : groups.touchedRoots()) {
    std::vector<const SavedEvent*> chain = members[root];
    std::stable_sort(chain.begin(), chain.end(), [](const SavedEvent* a, const SavedEvent* b) { return a->isBefore(*b); });
    // Example: in time order a, b, c, with c stored as replacing a and an accepted pair of b over
    // a, the changes are b to a and c to b; a already replaces nothing.
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const SavedEvent& event = *chain[i];
      const std::optional<std::string> wanted = i == 0 ? std::nullopt : std::optional<std::string>(chain[i - 1]->id);
      const bool same = wanted.has_value() == event.supersedes.has_value() &&
                        (!wanted || platform::canonicallyEqual(*wanted, *event.supersedes));
      if (!same) changes.push_back({event.id, wanted});
    }
  }
  return changes;
}

std::vector<std::string> SupersedeChain::unresolvedLinks(std::span<const SavedEvent> events) {
  std::unordered_set<Id> present;
  for (const SavedEvent& event : events) present.insert(platform::nfc(event.id));
  std::vector<std::string> missing;
  std::unordered_set<Id> reported;
  for (const SavedEvent& event : events) {
    if (!event.supersedes) continue;
    Id older = platform::nfc(*event.supersedes);
    // Repeats are detected by canonical id, but the id is returned as the event spells it.
    if (!present.contains(older) && reported.insert(older).second) missing.push_back(*event.supersedes);
  }
  return missing;
}

}  // namespace nuvaro::core
