// The runs of three characters in the segments' text: for a search word of
// two characters, which the trigram index cannot look up, the full-text
// terms that hold it, so that the index finds its segments without a scan
// of every segment's text. Kept by a caller from one call to the next and
// brought up to date from the segments added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/connection.h"
#include "platform/sql/sql_error.h"
#include "store/kept/keyed_row_lists.h"
#include "store/kept/kept_rows.h"

namespace nuvaro::store {

// What may hold a two-character word: the runs of three scalars that
// contain it, and the segments that the index cannot find through them.
struct TrigramCandidates {
  std::vector<std::string> trigrams;  // each as UTF-8 text, ascending by scalar
  std::vector<std::int64_t> seqs;     // ascending
  bool operator==(const TrigramCandidates&) const = default;
};

// Every run of three adjacent scalars of each segment's text, ASCII letters
// in lower case (the only ones LIKE folds), each once whichever segments
// hold it; a segment removed may leave its runs behind, which only adds a
// candidate. Texts of exactly two scalars are kept by text, since no run
// finds them; a text that is not well-formed UTF-8 or holds U+0000 makes
// its segment a candidate of every word.
class SegmentTrigrams {
 public:
  // Adds the segment `seq` with `text`; `seq` is above every one added.
  void add(std::int64_t seq, std::string_view text);

  // Makes what was added since the last call findable (sorts it in).
  void seal();

  // What may contain `word`, a well-formed text of exactly two scalars
  // without U+0000, as LIKE finds it (ASCII letters in either case): every
  // segment added whose text does is a full-text match of one of the runs
  // (the trigram index folds case itself) or among the seqs. Only what was
  // sealed counts. None for any other word.
  std::optional<TrigramCandidates> candidates(std::string_view word) const;

  // The runs of `rows` alone (seqs ascending), sealed, for addCopy.
  static SegmentTrigrams of(const KeptRowBatch& rows);
  // Takes the runs of segments whose seqs are all above every one added,
  // as adding those segments would.
  void addCopy(SegmentTrigrams other);

  // Whether `word` is one that candidates() answers for.
  static bool isPairWord(std::string_view word);

  // Seals what was added, and after a read of more than a few segments
  // gives back the room kept for runs and lists not added yet.
  void finish(std::size_t added);

  // The bytes the runs and the lists take.
  std::size_t footprint() const;

  std::optional<std::int64_t> lastKey() const { return lastSeq_; }

 private:
  std::vector<std::uint64_t> byStart_;  // the runs, first scalar highest in the key, sorted
  std::vector<std::uint64_t> byEnd_;    // the same runs rotated: the last two scalars highest
  std::vector<std::uint64_t> pending_;  // added since the last seal, maybe repeated
  std::vector<std::uint64_t> recent_;   // recently added runs by their hash, to spare pending_
  KeyedRowLists twoScalarTexts_;  // the seqs of texts of two scalars, under the pair
  std::vector<std::int64_t> unsure_;
  std::optional<std::int64_t> lastSeq_;
};

// The runs of one database's segments, read through the caller's
// connection and kept between calls (see KeptRows). A segment's text is
// never changed in place (the full-text index, kept by insert and delete
// triggers alone, relies on it too: a correction is a new segment in place
// of the old), and a new segment takes a seq above every seq there is.
class KeptSegmentTrigrams : public KeptRows<SegmentTrigrams> {
 public:
  // `segmentsReadBeforeKept`: how many of the newest segments a search
  // reads directly for its page before any runs are kept, reading every
  // segment for them only when the page is not found there.
  explicit KeptSegmentTrigrams(std::int64_t segmentsReadBeforeKept = kSegmentsReadBeforeKept);

  std::int64_t segmentsReadBeforeKept() const { return segmentsReadBeforeKept_; }

  // About a tenth of the cost of reading every segment of a store of a
  // million of them, and the page of a word in one segment of a thousand.
  static constexpr std::int64_t kSegmentsReadBeforeKept = 65536;

 private:
  std::int64_t segmentsReadBeforeKept_;
};

}  // namespace nuvaro::store
