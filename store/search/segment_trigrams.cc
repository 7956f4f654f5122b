#include "store/search/segment_trigrams.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/text/utf8.h"

namespace nuvaro::store {
namespace {

// A scalar takes 21 bits, so a run of three fits one key.
constexpr int kScalarBits = 21;
constexpr std::uint64_t kScalarMask = (std::uint64_t{1} << kScalarBits) - 1;
constexpr std::uint64_t kKeyMask = (std::uint64_t{1} << 3 * kScalarBits) - 1;

char32_t folded(char32_t scalar) { return scalar >= U'A' && scalar <= U'Z' ? scalar + (U'a' - U'A') : scalar; }

std::uint64_t pairKey(char32_t first, char32_t second) {
  return (static_cast<std::uint64_t>(first) << kScalarBits) | static_cast<std::uint64_t>(second);
}

// (a, b, c) as (b, c, a): the runs that end with a pair lie together.
std::uint64_t rotated(std::uint64_t key) { return ((key << kScalarBits) & kKeyMask) | (key >> 2 * kScalarBits); }

std::uint64_t unrotated(std::uint64_t key) { return ((key & kScalarMask) << 2 * kScalarBits) | (key >> kScalarBits); }

std::string runText(std::uint64_t key) {
  std::string text;
  platform::appendUtf8(text, static_cast<char32_t>(key >> 2 * kScalarBits));
  platform::appendUtf8(text, static_cast<char32_t>((key >> kScalarBits) & kScalarMask));
  platform::appendUtf8(text, static_cast<char32_t>(key & kScalarMask));
  return text;
}

// `sorted` with `added` (sorted, none of them in it) merged in, at its size.
std::vector<std::uint64_t> mergedRuns(const std::vector<std::uint64_t>& sorted, const std::vector<std::uint64_t>& added) {
  std::vector<std::uint64_t> merged;
  merged.reserve(sorted.size() + added.size());
  std::merge(sorted.begin(), sorted.end(), added.begin(), added.end(), std::back_inserter(merged));
  return merged;
}

// The keys of `sorted` from `low` to `low` with every bit of a scalar set.
template <class Each>
void eachWithPrefix(const std::vector<std::uint64_t>& sorted, std::uint64_t low, Each each) {
  for (auto at = std::lower_bound(sorted.begin(), sorted.end(), low); at != sorted.end() && *at <= (low | kScalarMask);
       ++at) {
    each(*at);
  }
}

constexpr int kRecentBits = 14;
// Runs gathered before they are sorted in: a full read seals every so often
// so that the gathered repeats never take much room.
constexpr std::size_t kPendingBeforeSeal = std::size_t{1} << 18;
constexpr std::size_t kSegmentsBeforeTrim = 1024;

}  // namespace

void SegmentTrigrams::add(std::int64_t seq, std::string_view text) {
  lastSeq_ = seq;
  if (recent_.empty()) recent_.assign(std::size_t{1} << kRecentBits, 0);
  std::uint64_t window = 0;  // the last three scalars, as a key
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
    offset += decoded.length;
    if (!decoded.valid || decoded.scalar == 0) {
      // The runs gathered so far stay: a candidate too many is tested.
      unsure_.push_back(seq);
      return;
    }
    window = ((window << kScalarBits) | folded(decoded.scalar)) & kKeyMask;
    if (++count < 3) continue;
    // A text's runs are few and repeat: most are found in the recent ones.
    std::uint64_t& recent = recent_[(window * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
    if (recent == window + 1) continue;
    recent = window + 1;
    pending_.push_back(window);
  }
  if (count == 2) twoScalarTexts_.add(window, seq);
  if (pending_.size() >= kPendingBeforeSeal) seal();
}

void SegmentTrigrams::seal() {
  if (pending_.empty()) return;
  std::sort(pending_.begin(), pending_.end());
  pending_.erase(std::unique(pending_.begin(), pending_.end()), pending_.end());
  std::vector<std::uint64_t> fresh;
  std::set_difference(pending_.begin(), pending_.end(), byStart_.begin(), byStart_.end(), std::back_inserter(fresh));
  pending_.clear();
  if (fresh.empty()) return;
  byStart_ = mergedRuns(byStart_, fresh);
  for (std::uint64_t& key : fresh) key = rotated(key);
  std::sort(fresh.begin(), fresh.end());
  byEnd_ = mergedRuns(byEnd_, fresh);
}

SegmentTrigrams SegmentTrigrams::of(const KeptRowBatch& rows) {
  SegmentTrigrams trigrams;
  for (std::size_t index = 0; index < rows.size(); ++index) trigrams.add(rows.key(index), rows.text(index));
  trigrams.seal();
  trigrams.recent_ = {};
  trigrams.pending_ = {};
  return trigrams;
}

void SegmentTrigrams::addCopy(SegmentTrigrams other) {
  if (!other.lastSeq_) return;
  if (!lastSeq_) {
    *this = std::move(other);
    return;
  }
  other.seal();
  // Their runs wait with the others added since the last seal.
  pending_.insert(pending_.end(), other.byStart_.begin(), other.byStart_.end());
  twoScalarTexts_.addCopy(std::move(other.twoScalarTexts_));
  unsure_.insert(unsure_.end(), other.unsure_.begin(), other.unsure_.end());
  lastSeq_ = other.lastSeq_;
  if (pending_.size() >= kPendingBeforeSeal) seal();
}

bool SegmentTrigrams::isPairWord(std::string_view word) {
  if (!platform::isValidUtf8(word) || platform::scalarCount(word) != 2) return false;
  return word.find('\0') == std::string_view::npos;
}

std::optional<TrigramCandidates> SegmentTrigrams::candidates(std::string_view word) const {
  if (!isPairWord(word)) return std::nullopt;
  const platform::DecodedScalar first = platform::decodeScalar(word, 0);
  const platform::DecodedScalar second = platform::decodeScalar(word, first.length);
  const std::uint64_t pair = pairKey(folded(first.scalar), folded(second.scalar));
  std::vector<std::uint64_t> keys;
  eachWithPrefix(byStart_, pair << kScalarBits, [&](std::uint64_t key) { keys.push_back(key); });
  eachWithPrefix(byEnd_, pair << kScalarBits, [&](std::uint64_t key) { keys.push_back(unrotated(key)); });
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  TrigramCandidates found;
  found.trigrams.reserve(keys.size());
  for (const std::uint64_t key : keys) found.trigrams.push_back(runText(key));
  found.seqs = twoScalarTexts_.rows(pair);
  if (!unsure_.empty()) {
    std::vector<std::int64_t> merged;
    std::merge(found.seqs.begin(), found.seqs.end(), unsure_.begin(), unsure_.end(), std::back_inserter(merged));
    found.seqs = std::move(merged);
  }
  return found;
}

void SegmentTrigrams::finish(std::size_t added) {
  seal();
  // A few segments added to kept runs leave their room for the next ones.
  if (added <= kSegmentsBeforeTrim) return;
  pending_.shrink_to_fit();
  unsure_.shrink_to_fit();
  twoScalarTexts_.trim();
}

std::size_t SegmentTrigrams::footprint() const {
  std::size_t bytes = (byStart_.capacity() + byEnd_.capacity() + pending_.capacity() + recent_.capacity()) *
                          sizeof(std::uint64_t) +
                      unsure_.capacity() * sizeof(std::int64_t);
  return bytes + twoScalarTexts_.footprint();
}

KeptSegmentTrigrams::KeptSegmentTrigrams(std::int64_t segmentsReadBeforeKept)
    : KeptRows({"SELECT id, text FROM transcript_segments WHERE seq = ?",
                "SELECT seq, text FROM transcript_segments WHERE seq > ? ORDER BY seq",
                "SELECT seq, text FROM transcript_segments ORDER BY seq"}),
      segmentsReadBeforeKept_(segmentsReadBeforeKept) {}

}  // namespace nuvaro::store
