#include "store/kept/chunk_character_pairs.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <utility>

#include "platform/text/utf8.h"

namespace nuvaro::store {
namespace {

char32_t folded(char32_t scalar) { return scalar >= U'A' && scalar <= U'Z' ? scalar + (U'a' - U'A') : scalar; }

std::uint64_t pairKey(char32_t first, char32_t second) {
  return (static_cast<std::uint64_t>(folded(first)) << 32) | static_cast<std::uint64_t>(folded(second));
}

// Appends the gap's bytes. A list grows by a quarter at a time, not by
// doubling: the lists are most of the pairs' memory, and a doubled list is
// on average a third empty.
void appendGap(std::vector<std::uint8_t>& bytes, std::uint64_t gap) {
  if (bytes.capacity() - bytes.size() < 10) bytes.reserve(bytes.size() + bytes.size() / 4 + 16);
  while (gap >= 0x80) {
    bytes.push_back(static_cast<std::uint8_t>(gap | 0x80));
    gap >>= 7;
  }
  bytes.push_back(static_cast<std::uint8_t>(gap));
}

constexpr std::size_t kRowsBeforeTrim = 1024;

}  // namespace

void ChunkCharacterPairs::add(std::int64_t rowID, std::string_view text) {
  lastKey_ = rowID;
  // The lists count from row 0; a row id below 1 (never given by SQLite
  // itself) is a candidate for every pair, as an ill-formed text is.
  if (rowID < 1) {
    illFormed_.push_back(rowID);
    return;
  }
  std::optional<char32_t> previous;
  for (std::size_t offset = 0; offset < text.size();) {
    const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
    offset += decoded.length;
    if (!decoded.valid) {
      // The pairs listed so far stay: a candidate too many is tested.
      illFormed_.push_back(rowID);
      return;
    }
    if (previous) {
      // A text's pairs are few and repeat: most are found in the recent
      // ones without a look in the table.
      const std::uint64_t key = pairKey(*previous, decoded.scalar);
      Recent& recent = recent_[(key * 0x9E3779B97F4A7C15ull) >> (64 - kRecentBits)];
      if (recent.posting == nullptr || recent.key != key) recent = Recent{key, &postings_[key]};
      Posting& posting = *recent.posting;
      if (posting.last != rowID) {
        appendGap(posting.gaps, static_cast<std::uint64_t>(rowID - posting.last));
        posting.last = rowID;
      }
    }
    previous = decoded.scalar;
  }
}

std::optional<std::vector<std::int64_t>> ChunkCharacterPairs::candidates(std::string_view word) const {
  if (!platform::isValidUtf8(word) || platform::scalarCount(word) != 2) return std::nullopt;
  const platform::DecodedScalar first = platform::decodeScalar(word, 0);
  const platform::DecodedScalar second = platform::decodeScalar(word, first.length);
  std::vector<std::int64_t> rows;
  if (auto found = postings_.find(pairKey(first.scalar, second.scalar)); found != postings_.end()) {
    std::int64_t rowID = 0;
    std::uint64_t gap = 0;
    int shift = 0;
    for (const std::uint8_t byte : found->second.gaps) {
      gap |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
      shift += 7;
      if (byte & 0x80) continue;
      rowID += static_cast<std::int64_t>(gap);
      rows.push_back(rowID);
      gap = 0;
      shift = 0;
    }
  }
  if (illFormed_.empty()) return rows;
  std::vector<std::int64_t> merged;
  merged.reserve(rows.size() + illFormed_.size());
  std::merge(rows.begin(), rows.end(), illFormed_.begin(), illFormed_.end(), std::back_inserter(merged));
  return merged;
}

std::size_t ChunkCharacterPairs::Batch::slotOf(std::uint64_t key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  while (slots_[at].last != 0 && slots_[at].key != key) at = (at + 1) & mask;
  return at;
}

void ChunkCharacterPairs::Batch::append(Slot& slot, std::uint64_t gap) {
  const auto put = [&](std::uint8_t byte) {
    const std::size_t used = slot.bytes % kBlockBytes;
    if (used == 0 && slot.bytes > 0) {
      blocks_[slot.lastBlock].next = static_cast<std::uint32_t>(blocks_.size());
      slot.lastBlock = static_cast<std::uint32_t>(blocks_.size());
      blocks_.emplace_back();
    }
    blocks_[slot.lastBlock].bytes[used] = byte;
    ++slot.bytes;
  };
  while (gap >= 0x80) {
    put(static_cast<std::uint8_t>(gap | 0x80));
    gap >>= 7;
  }
  put(static_cast<std::uint8_t>(gap));
}

ChunkCharacterPairs::Batch ChunkCharacterPairs::of(const KeptRowBatch& rows) {
  Batch batch;
  // The table starts small (a batch of notes holds a few thousand pairs
  // when its text is of one language or two) and doubles when half full;
  // the pool starts at about one block per 64 bytes of text.
  batch.slots_.resize(std::bit_ceil(std::clamp<std::size_t>(rows.textBytes() / 32, 64, 2048)));
  batch.blocks_.reserve(rows.textBytes() / 64 + 16);
  for (std::size_t index = 0; index < rows.size(); ++index) {
    const std::int64_t rowID = rows.key(index);
    batch.lastKey_ = rowID;
    // As add() takes them: see there.
    if (rowID < 1) {
      batch.illFormed_.push_back(rowID);
      continue;
    }
    const std::string_view text = rows.text(index);
    std::optional<char32_t> previous;
    for (std::size_t offset = 0; offset < text.size();) {
      const platform::DecodedScalar decoded = platform::decodeScalar(text, offset);
      offset += decoded.length;
      if (!decoded.valid) {
        batch.illFormed_.push_back(rowID);
        break;
      }
      if (previous) {
        const std::uint64_t key = pairKey(*previous, decoded.scalar);
        std::size_t at = batch.slotOf(key);
        if (batch.slots_[at].last == 0) {
          if (2 * (batch.pairs_ + 1) > batch.slots_.size()) {
            std::vector<Batch::Slot> old(batch.slots_.size() * 2);
            old.swap(batch.slots_);
            for (const Batch::Slot& slot : old) {
              if (slot.last != 0) batch.slots_[batch.slotOf(slot.key)] = slot;
            }
            at = batch.slotOf(key);
          }
          ++batch.pairs_;
          batch.slots_[at].key = key;
          batch.slots_[at].firstBlock = batch.slots_[at].lastBlock = static_cast<std::uint32_t>(batch.blocks_.size());
          batch.blocks_.emplace_back();
        }
        Batch::Slot& slot = batch.slots_[at];
        if (slot.last != rowID) {
          batch.append(slot, static_cast<std::uint64_t>(rowID - slot.last));
          slot.last = rowID;
        }
      }
      previous = decoded.scalar;
    }
  }
  // Held until the caller takes it, beside the batches still being made:
  // only the pairs' slots and the blocks used are kept.
  std::erase_if(batch.slots_, [](const Batch::Slot& slot) { return slot.last == 0; });
  batch.slots_.shrink_to_fit();
  batch.blocks_.shrink_to_fit();
  return batch;
}

void ChunkCharacterPairs::addCopy(const Batch& other) {
  if (!other.lastKey_) return;
  for (const Batch::Slot& slot : other.slots_) {
    if (slot.last == 0) continue;
    // The pair's bytes, one block after another.
    std::uint32_t block = slot.firstBlock;
    std::size_t taken = 0;
    const auto next = [&] {
      const std::uint8_t byte = other.blocks_[block].bytes[taken % Batch::kBlockBytes];
      if (++taken % Batch::kBlockBytes == 0 && taken < slot.bytes) block = other.blocks_[block].next;
      return byte;
    };
    Posting& ours = postings_[slot.key];
    if (!(ours.gaps.empty() && ours.last == 0)) {
      // Their first gap counts from row 0; it is written again from our last row.
      std::uint64_t first = 0;
      for (int shift = 0; taken < slot.bytes; shift += 7) {
        const std::uint8_t byte = next();
        first |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
      }
      appendGap(ours.gaps, first - static_cast<std::uint64_t>(ours.last));
    }
    // Grown by a quarter at a time, as appendGap grows a list.
    const std::size_t more = slot.bytes - taken;
    if (ours.gaps.capacity() - ours.gaps.size() < more) ours.gaps.reserve(ours.gaps.size() + more + ours.gaps.size() / 4);
    while (taken < slot.bytes) ours.gaps.push_back(next());
    ours.last = slot.last;
  }
  illFormed_.insert(illFormed_.end(), other.illFormed_.begin(), other.illFormed_.end());
  lastKey_ = other.lastKey_;
  // The recent pairs point into the table, whose nodes stay where they are.
}

void ChunkCharacterPairs::finish(std::size_t added) {
  // A few chunks added to kept pairs leave their room for the next ones.
  if (added <= kRowsBeforeTrim) return;
  for (auto& entry : postings_) entry.second.gaps.shrink_to_fit();
}

std::size_t ChunkCharacterPairs::footprint() const {
  std::size_t bytes = illFormed_.capacity() * sizeof(std::int64_t) +
                      postings_.bucket_count() * sizeof(void*);
  for (const auto& [key, posting] : postings_) {
    // A table node: the key, the posting and the link to the next node.
    bytes += sizeof(key) + sizeof(posting) + sizeof(void*) + posting.gaps.capacity();
  }
  return bytes;
}

KeptChunkPairs::KeptChunkPairs()
    : KeptRows({"SELECT id, text FROM note_chunks WHERE rowid = ?",
                "SELECT rowid, text FROM note_chunks WHERE rowid > ? ORDER BY rowid",
                "SELECT rowid, text FROM note_chunks ORDER BY rowid"}) {}

}  // namespace nuvaro::store
