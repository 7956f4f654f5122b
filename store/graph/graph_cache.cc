#include "store/graph/graph_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/uuid/uuid.h"
#include "store/writer/graph_cache_files.h"

namespace nuvaro::store {
namespace {

// The file: a header of kHeaderSize bytes (the magic, the form, the
// database file's device and inode, the payload's size and hash), then the
// payload. Numbers are little-endian; a text is its length (u32) and bytes;
// a shared text is an index into the texts seen so far in the file, the
// next index being followed by the text itself.
constexpr std::array<char, 8> kMagic{'N', 'V', 'G', 'R', 'A', 'P', 'H', '\n'};
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 8 * 4;
constexpr std::size_t kWriteBuffer = 1 << 20;
constexpr std::size_t kReadBuffer = 1 << 20;
// A cache holds a small part of what its store holds (the 1M-segment
// store's is 24 MB of 932 MB): a payload larger than the database and its
// log together, with this much beside them for a store of a few rows, is
// not one a build wrote.
constexpr std::uint64_t kCacheBytesBesideStore = 1 << 20;
// Room made at once for the things a count announces: past it, the lists
// grow as the things are read, so that what a count claims costs nothing
// until the file holds it.
constexpr std::size_t kMostReservedAtOnce = 1 << 17;
// Positions of nodes and edges are kept in 32 bits.
constexpr std::uint64_t kMostPositions = UINT32_MAX;
// No edge counts this many pieces (a count of sessions or mentions); below
// it, a growth's counting never overflows.
constexpr std::int64_t kMostEdgeCount = std::int64_t{1} << 40;
// A ledger's session count runs past the sessions it indexes only by those
// a growth took out since the build (merged or deleted), far fewer than
// the sessions; a count past this is no ledger's (and would cost a list of
// that many sessions at the next growth).
constexpr std::int64_t kMostSessionCountBeside = 1024;

static_assert(std::endian::native == std::endian::little, "the cache is written in the machine's own order");

// A hash of the payload, eight bytes at a time.
class PayloadHash {
 public:
  void add(const char* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size; ++at) {
      pending_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << (8 * filled_);
      if (++filled_ == 8) flush();
    }
  }
  void addWords(const char* bytes, std::size_t size) {
    std::size_t at = 0;
    while (filled_ != 0 && at < size) add(bytes + at++, 1);
    for (; at + 8 <= size; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      mix(word);
    }
    if (at < size) add(bytes + at, size - at);
  }
  std::uint64_t value() {
    if (filled_ != 0) {
      const auto filled = static_cast<std::uint64_t>(filled_);
      flush();
      mix(filled);
    }
    return state_ ^ (state_ >> 29);
  }

 private:
  void mix(std::uint64_t word) {
    state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
    state_ ^= state_ >> 32;
  }
  void flush() {
    mix(pending_);
    pending_ = 0;
    filled_ = 0;
  }
  std::uint64_t state_ = 0xCBF29CE484222325ull;
  std::uint64_t pending_ = 0;
  int filled_ = 0;
};

// The index each shared text was given in the file, by its allocation
// (core::SharedText::allocation: copies of one text share it): a table of
// open addressing, so that a text met again is found with one look, without
// reading or hashing its bytes.
class SharedIndices {
 public:
  // The index kept for `allocation` (not null), and whether it was not yet
  // kept (its index is then to be set).
  std::pair<std::uint32_t*, bool> slot(const void* allocation) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    for (std::size_t at = position(allocation);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.allocation == allocation) return {&slot.index, false};
      if (slot.allocation == nullptr) {
        slot.allocation = allocation;
        ++used_;
        return {&slot.index, true};
      }
    }
  }

 private:
  struct Slot {
    const void* allocation = nullptr;
    std::uint32_t index = 0;
  };
  std::size_t position(const void* allocation) const {
    const auto bits = static_cast<unsigned>(std::countr_zero(slots_.size()));
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(allocation) * 0x9E3779B97F4A7C15ull) >>
                                    (64 - bits));
  }
  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(2 * slots_.size()));
    for (const Slot& slot : old) {
      if (slot.allocation == nullptr) continue;
      std::size_t at = position(slot.allocation);
      while (slots_[at].allocation != nullptr) at = (at + 1) & (slots_.size() - 1);
      slots_[at] = slot;
    }
  }
  std::vector<Slot> slots_ = std::vector<Slot>(std::size_t{1} << 16);
  std::size_t used_ = 0;
};

// Streams the payload to `fd`; once `stop` is set (by another thread) it
// writes nothing more and is not ok.
class CacheWriter {
 public:
  CacheWriter(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) { buffer_.reserve(kWriteBuffer); }

  void bytes(const void* data, std::size_t size) {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      ok_ = false;
      stopped_ = true;
    }
    if (!ok_) return;
    const char* from = static_cast<const char*>(data);
    size_ += size;
    while (size > 0 && ok_) {
      const std::size_t take = std::min(size, kWriteBuffer - buffer_.size());
      buffer_.append(from, take);
      from += take;
      size -= take;
      if (buffer_.size() == kWriteBuffer) flush();
    }
  }
  template <class Number>
  void number(Number value) {
    bytes(&value, sizeof value);
  }
  void count(std::size_t value) { number(static_cast<std::uint64_t>(value)); }
  void text(std::string_view value) {
    number(static_cast<std::uint32_t>(value.size()));
    bytes(value.data(), value.size());
  }
  void optionalText(const std::optional<std::string>& value) {
    number<std::uint8_t>(value ? 1 : 0);
    if (value) text(*value);
  }
  // A shared text is written once, at its first copy, as the next index
  // and its bytes; every later copy as its index. Texts of equal bytes made
  // apart are written apart, as they are held (the reader then holds them
  // apart too).
  void shared(const core::SharedText& value) {
    std::uint32_t* index = &emptyIndex_;
    bool isNew = !emptyWritten_;
    if (value.allocation() != nullptr) {
      std::tie(index, isNew) = shared_.slot(value.allocation());
    } else {
      emptyWritten_ = true;
    }
    if (!isNew) return number(*index);
    *index = sharedCount_++;
    number(*index);
    text(value.view());
  }
  void optionalShared(const std::optional<core::SharedText>& value) {
    number<std::uint8_t>(value ? 1 : 0);
    if (value) shared(*value);
  }
  void uuid(const std::optional<platform::UUID>& value) {
    number<std::uint8_t>(value ? 1 : 0);
    if (value) bytes(value->bytes().data(), value->bytes().size());
  }

  bool flush() {
    // Hashed a buffer at a time, eight bytes at a step: the same hash as
    // field by field, at a fraction of the cost.
    if (ok_) hash_.addWords(buffer_.data(), buffer_.size());
    std::size_t at = 0;
    while (ok_ && at < buffer_.size()) {
      const ssize_t written = ::write(fd_, buffer_.data() + at, buffer_.size() - at);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        ok_ = false;
        error_ = errno != 0 ? errno : EIO;
        break;
      }
      at += static_cast<std::size_t>(written);
    }
    buffer_.clear();
    return ok_;
  }
  bool ok() const { return ok_; }
  bool stopped() const { return stopped_; }
  int error() const { return error_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t hash() { return hash_.value(); }

 private:
  int fd_;
  const std::atomic<bool>* stop_;
  std::string buffer_;
  bool ok_ = true;
  bool stopped_ = false;
  int error_ = 0;
  std::uint64_t size_ = 0;
  PayloadHash hash_;
  SharedIndices shared_;
  std::uint32_t sharedCount_ = 0;
  // The index of the empty text, which has no allocation, once written.
  std::uint32_t emptyIndex_ = 0;
  bool emptyWritten_ = false;
};

// The payload of an open cache file, read through a buffer of its own from
// just after the header (and hashed as it is read, when asked): it is
// never held whole.
class PayloadSource {
 public:
  PayloadSource(int fd, std::uint64_t size, bool hashed)
      : fd_(fd), left_(size), unread_(size), hashed_(hashed), buffer_(kReadBuffer) {}

  // Copies the next `size` bytes into `into`; false past the payload's end
  // or when the file cannot be read.
  bool take(void* into, std::size_t size) {
    if (size <= end_ - at_) {
      std::memcpy(into, buffer_.data() + at_, size);
      at_ += size;
      left_ -= size;
      return true;
    }
    return takeAcross(static_cast<char*>(into), size);
  }
  // The next `size` bytes as a text; none as take() fails.
  std::optional<std::string> text(std::size_t size) {
    if (size <= end_ - at_) {
      std::string value(buffer_.data() + at_, size);
      at_ += size;
      left_ -= size;
      return value;
    }
    if (size > left_) return std::nullopt;
    std::string value(size, '\0');
    if (!takeAcross(value.data(), size)) return std::nullopt;
    return value;
  }
  // Reads the rest; false when the file cannot be read.
  bool drain() {
    while (left_ > 0) {
      if (at_ == end_ && !refill()) return false;
      left_ -= end_ - at_;
      at_ = end_;
    }
    return true;
  }
  // The bytes not yet taken.
  std::uint64_t left() const { return left_; }
  // The hash of the whole payload, once every byte was taken (when hashed).
  std::uint64_t hash() { return hash_.value(); }

 private:
  // take() past the bytes at hand.
  [[gnu::noinline]] bool takeAcross(char* to, std::size_t size) {
    if (size > left_) return false;
    while (size > 0) {
      if (at_ == end_ && !refill()) return false;
      const std::size_t part = std::min(size, end_ - at_);
      std::memcpy(to, buffer_.data() + at_, part);
      to += part;
      size -= part;
      at_ += part;
      left_ -= part;
    }
    return true;
  }
  bool refill() {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(unread_, buffer_.size()));
    std::size_t got = 0;
    while (got < size) {
      const ssize_t read = ::pread(fd_, buffer_.data() + got, size - got, offset_ + static_cast<off_t>(got));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) return false;
      got += static_cast<std::size_t>(read);
    }
    if (hashed_) hash_.addWords(buffer_.data(), size);
    offset_ += static_cast<off_t>(size);
    unread_ -= size;
    at_ = 0;
    end_ = size;
    return size > 0;
  }

  int fd_;
  off_t offset_ = kHeaderSize;
  std::uint64_t left_;    // not yet taken
  std::uint64_t unread_;  // not yet read from the file
  bool hashed_;
  std::vector<char> buffer_;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  PayloadHash hash_;
};

// Reads the payload; any read past its end, or a value out of its range,
// marks it bad, after which every read gives a zero value.
class CacheReader {
 public:
  explicit CacheReader(PayloadSource& payload) : payload_(payload) {}

  bool take(void* into, std::size_t size) {
    if (!ok_ || !payload_.take(into, size)) {
      ok_ = false;
      std::memset(into, 0, size);
      return false;
    }
    return true;
  }
  template <class Number>
  Number number() {
    Number value{};
    take(&value, sizeof value);
    return value;
  }
  // A number that must lie in [least, most].
  template <class Number>
  Number bounded(Number least, Number most) {
    const auto value = number<Number>();
    if (value < least || value > most) {
      ok_ = false;
      return least;
    }
    return value;
  }
  // A count of things each at least `least` bytes long in the file: never
  // more than the rest of the payload can hold, nor than `most`.
  std::size_t count(std::size_t least, std::uint64_t most = kMostPositions) {
    const auto value = number<std::uint64_t>();
    if (value > payload_.left() / least || value > most) {
      ok_ = false;
      return 0;
    }
    return static_cast<std::size_t>(value);
  }
  std::string text() {
    const auto size = number<std::uint32_t>();
    if (!ok_) return {};
    auto value = payload_.text(size);
    if (!value) {
      ok_ = false;
      return {};
    }
    return std::move(*value);
  }
  bool flag() {
    const auto value = number<std::uint8_t>();
    if (value > 1) ok_ = false;
    return value == 1;
  }
  std::optional<std::string> optionalText() {
    if (!flag()) return std::nullopt;
    return text();
  }
  core::SharedText shared() {
    const auto index = number<std::uint32_t>();
    if (index < shared_.size()) return shared_[index];
    if (index != shared_.size() || !ok_) {
      ok_ = false;
      return {};
    }
    shared_.emplace_back(text());
    return shared_.back();
  }
  std::optional<core::SharedText> optionalShared() {
    if (!flag()) return std::nullopt;
    return shared();
  }
  std::optional<platform::UUID> uuid() {
    if (!flag()) return std::nullopt;
    platform::UUID::Bytes bytes{};
    take(bytes.data(), bytes.size());
    return platform::UUID(bytes);
  }
  // A raw enumeration value below `cases`.
  template <class Enum>
  Enum choice(std::uint8_t cases) {
    const auto value = number<std::uint8_t>();
    if (value >= cases) ok_ = false;
    return static_cast<Enum>(value < cases ? value : 0);
  }
  // Marks the payload bad unless `holds`.
  void check(bool holds) { ok_ = ok_ && holds; }
  bool ok() const { return ok_; }
  bool atEnd() const { return payload_.left() == 0; }

 private:
  PayloadSource& payload_;
  bool ok_ = true;
  std::vector<core::SharedText> shared_;
};

// Room for `count` things at once, up to kMostReservedAtOnce.
std::size_t reserved(std::size_t count) { return std::min(count, kMostReservedAtOnce); }

void writeInputs(CacheWriter& out, const ConnectionInputs& inputs) {
  out.number(inputs.others);
  out.number(inputs.supersedes);
  out.number(inputs.lastSessionRowID);
  out.number(inputs.sessions);
  out.number(inputs.sessionNames);
  out.number(inputs.sessionsUpTo);
  out.number(inputs.sessionsUpToRow);
  out.number(inputs.sessionNamesUpToRow);
  out.number(inputs.speakers);
  out.number(inputs.events);
  out.number(inputs.noteLinks);
  out.number(inputs.segmentCount);
  out.number<std::uint8_t>(inputs.isCountIndexed ? 1 : 0);
  out.number(inputs.lastSeq);
  out.text(inputs.lastSegmentID);
}

ConnectionInputs readInputs(CacheReader& in) {
  ConnectionInputs inputs;
  inputs.others = in.number<std::uint64_t>();
  inputs.supersedes = in.number<std::uint64_t>();
  inputs.lastSessionRowID = in.number<std::int64_t>();
  inputs.sessions = in.number<std::uint64_t>();
  inputs.sessionNames = in.number<std::uint64_t>();
  inputs.sessionsUpTo = in.number<std::int64_t>();
  inputs.sessionsUpToRow = in.number<std::uint64_t>();
  inputs.sessionNamesUpToRow = in.number<std::uint64_t>();
  inputs.speakers = in.number<std::uint64_t>();
  inputs.events = in.number<std::uint64_t>();
  inputs.noteLinks = in.number<std::uint64_t>();
  inputs.segmentCount = in.number<std::int64_t>();
  inputs.isCountIndexed = in.flag();
  inputs.lastSeq = in.number<std::int64_t>();
  inputs.lastSegmentID = in.text();
  return inputs;
}

void writeIndices(CacheWriter& out, const std::vector<std::int32_t>& indices) {
  out.count(indices.size());
  out.bytes(indices.data(), indices.size() * sizeof(std::int32_t));
}

std::vector<std::int32_t> readIndices(CacheReader& in) {
  std::vector<std::int32_t> indices(in.count(sizeof(std::int32_t)));
  if (!indices.empty()) in.take(indices.data(), indices.size() * sizeof(std::int32_t));
  return indices;
}

void writeGraph(CacheWriter& out, const core::ConnectionGraph& graph) {
  out.number<std::uint8_t>(graph.hasRecords() ? 1 : 0);
  out.count(graph.nodes().size());
  for (const auto& node : graph.nodes()) {
    if (!out.ok()) return;
    out.text(node.id);
    out.number(static_cast<std::uint8_t>(node.kind.is));
    out.number(static_cast<std::uint8_t>(node.kind.entity));
    out.text(node.name);
    out.number<std::uint8_t>(node.date ? 1 : 0);
    if (node.date) out.number(*node.date);
    out.optionalText(node.company);
    out.number<std::uint8_t>(node.noteKind ? 1 : 0);
    if (node.noteKind) out.number(static_cast<std::uint8_t>(*node.noteKind));
    out.optionalText(node.sessionID);
    out.uuid(node.noteID);
  }
  out.count(graph.edges().size());
  for (const auto& edge : graph.edges()) {
    if (!out.ok()) return;
    out.text(edge.from);
    out.text(edge.to);
    out.number(static_cast<std::uint8_t>(edge.kind));
    out.number(edge.count);
    out.count(edge.evidence.size());
    for (const auto& piece : edge.evidence) {
      out.optionalShared(piece.sessionID);
      out.shared(piece.sessionTitle);
      out.number(piece.at);
      out.optionalShared(piece.segmentID);
      out.optionalShared(piece.eventID);
      out.uuid(piece.noteID);
      out.uuid(piece.chunkID);
    }
  }
  out.count(graph.allNamedEvents().size());
  for (const auto& [id, events] : graph.allNamedEvents()) {
    if (!out.ok()) return;
    out.text(id);
    out.count(events.size());
    for (const auto& event : events) out.shared(event);
  }
  out.count(graph.nameKeys().size());
  for (const auto& key : graph.nameKeys()) {
    if (!out.ok()) return;
    out.text(key);
  }
  out.count(graph.toOrder().size());
  out.bytes(graph.toOrder().data(), graph.toOrder().size() * sizeof(std::uint32_t));
}

core::ConnectionGraph::Parts readGraph(CacheReader& in) {
  core::ConnectionGraph::Parts parts;
  parts.hasRecords = in.flag();
  // The least bytes each thing takes in the file bound every count, beside
  // its own bound; the lists grow only as their things are read.
  const std::size_t nodes = in.count(4 + 2 + 4 + 1 + 1 + 1 + 1 + 1);
  parts.nodes.reserve(reserved(nodes));
  for (std::size_t index = 0; index < nodes && in.ok(); ++index) {
    core::ConnectionNode& node = parts.nodes.emplace_back();
    node.id = in.text();
    node.kind.is = in.choice<core::ConnectionNode::Kind::Case>(3);
    node.kind.entity = in.choice<core::EntityKind>(3);
    node.name = in.text();
    if (in.flag()) node.date = in.number<platform::Date>();
    node.company = in.optionalText();
    if (in.flag()) node.noteKind = in.choice<core::NoteKind>(3);
    node.sessionID = in.optionalText();
    node.noteID = in.uuid();
  }
  if (!in.ok()) return {};
  const std::size_t edges = in.count(4 + 4 + 1 + 8 + 8);
  parts.edges.reserve(reserved(edges));
  for (std::size_t index = 0; index < edges && in.ok(); ++index) {
    core::ConnectionEdge& edge = parts.edges.emplace_back();
    edge.from = in.text();
    edge.to = in.text();
    edge.kind = in.choice<core::ConnectionEdge::Kind>(7);
    // A piece counted for each kept, at most the few an edge keeps.
    const auto count = in.bounded<std::int64_t>(0, kMostEdgeCount);
    const std::size_t pieces = in.count(1 + 4 + 8 + 1 + 1 + 1 + 1, core::kEvidencePerEdge);
    in.check(static_cast<std::uint64_t>(count) >= pieces);
    edge.count = count;
    edge.evidence.resize(pieces);
    for (auto& piece : edge.evidence) {
      piece.sessionID = in.optionalShared();
      piece.sessionTitle = in.shared();
      piece.at = in.number<platform::Date>();
      piece.segmentID = in.optionalShared();
      piece.eventID = in.optionalShared();
      piece.noteID = in.uuid();
      piece.chunkID = in.uuid();
    }
  }
  if (!in.ok()) return {};
  // Named events of entities, each a node.
  const std::size_t named = in.count(4 + 8, parts.nodes.size());
  parts.namedEvents.reserve(reserved(named));
  for (std::size_t index = 0; index < named && in.ok(); ++index) {
    std::string id = in.text();
    const std::size_t count = in.count(4);
    std::vector<core::SharedText> events;
    events.reserve(reserved(count));
    for (std::size_t event = 0; event < count && in.ok(); ++event) events.push_back(in.shared());
    parts.namedEvents.insert_or_assign(std::move(id), std::move(events));
  }
  // One name key per node, or none (made anew).
  const std::size_t keys = in.count(4, parts.nodes.size());
  in.check(keys == 0 || keys == parts.nodes.size());
  parts.nameKeys.reserve(keys);
  for (std::size_t index = 0; index < keys && in.ok(); ++index) parts.nameKeys.push_back(in.text());
  // The order by `to`: one of the edges' positions each, or none (made anew).
  const std::size_t order = in.count(sizeof(std::uint32_t), parts.edges.size());
  in.check(order == 0 || order == parts.edges.size());
  if (!in.ok()) return {};
  parts.toOrder.resize(order);
  if (order > 0) in.take(parts.toOrder.data(), order * sizeof(std::uint32_t));
  for (const std::uint32_t position : parts.toOrder) {
    if (position >= parts.edges.size()) return {};
  }
  return parts;
}

void writeBasis(CacheWriter& out, const GraphBasis& basis) {
  writeInputs(out, basis.inputs);
  const auto& ledger = basis.ledger;
  out.count(ledger.entities.size());
  for (const auto& [id, entity] : ledger.entities) {
    if (!out.ok()) return;
    out.text(id);
    out.number(static_cast<std::uint8_t>(entity.kind));
    out.count(entity.spellings.size());
    for (const auto& [spelling, sessions] : entity.spellings) {
      out.text(spelling);
      writeIndices(out, sessions);
    }
    out.optionalText(entity.companyKey);
  }
  out.count(ledger.sessionIndex.size());
  for (const auto& [id, index] : ledger.sessionIndex) {
    if (!out.ok()) return;
    out.text(id);
    out.number(index);
  }
  out.number(ledger.sessionCount);
  out.count(ledger.memberSessions.size());
  for (const auto& [id, sessions] : ledger.memberSessions) {
    if (!out.ok()) return;
    out.text(id);
    writeIndices(out, sessions);
  }
  out.count(basis.spokenLines.size());
  for (const auto& [session, lines] : basis.spokenLines) {
    if (!out.ok()) return;
    out.text(session);
    out.count(lines.size());
    for (const auto& [segment, name] : lines) {
      out.text(segment);
      out.text(name);
    }
  }
  for (const auto* sums : {&basis.speakerSums, &basis.eventSums, &basis.noteLinkSums}) {
    out.count(sums->size());
    for (const auto& [session, sum] : *sums) {
      if (!out.ok()) return;
      out.text(session);
      out.number(sum);
    }
  }
}

// The basis of a graph of `nodes` nodes.
GraphBasis readBasis(CacheReader& in, std::size_t nodes) {
  GraphBasis basis;
  basis.inputs = readInputs(in);
  auto& ledger = basis.ledger;
  // Session indices are read before the count they must lie below: they
  // are looked at once it is known.
  std::vector<const std::vector<std::int32_t>*> indexLists;
  const std::size_t entities = in.count(4 + 1 + 8 + 1);
  ledger.entities.reserve(reserved(entities));
  for (std::size_t index = 0; index < entities && in.ok(); ++index) {
    std::string id = in.text();
    core::ConnectionMap::Entity entity;
    entity.kind = in.choice<core::EntityKind>(3);
    const std::size_t spellings = in.count(4 + 8);
    for (std::size_t spelling = 0; spelling < spellings && in.ok(); ++spelling) {
      std::string text = in.text();
      entity.spellings.insert_or_assign(std::move(text), readIndices(in));
    }
    entity.companyKey = in.optionalText();
    ledger.entities.insert_or_assign(std::move(id), std::move(entity));
  }
  // Every session indexed is a node of the graph.
  const std::size_t sessions = in.count(4 + 4, nodes);
  ledger.sessionIndex.reserve(reserved(sessions));
  std::int32_t mostIndex = -1;
  for (std::size_t index = 0; index < sessions && in.ok(); ++index) {
    std::string id = in.text();
    const auto at = in.bounded<std::int32_t>(0, INT32_MAX - 1);
    mostIndex = std::max(mostIndex, at);
    ledger.sessionIndex.insert_or_assign(std::move(id), at);
  }
  const auto mostCount = static_cast<std::int32_t>(
      std::min<std::int64_t>(INT32_MAX - 1, 2 * static_cast<std::int64_t>(sessions) + kMostSessionCountBeside));
  ledger.sessionCount = in.bounded<std::int32_t>(0, mostCount);
  in.check(ledger.sessionCount > mostIndex && static_cast<std::size_t>(ledger.sessionCount) >= sessions);
  const std::size_t members = in.count(4 + 8);
  ledger.memberSessions.reserve(reserved(members));
  for (std::size_t index = 0; index < members && in.ok(); ++index) {
    std::string id = in.text();
    std::vector<std::int32_t> list = readIndices(in);
    in.check(std::ranges::is_sorted(list));
    ledger.memberSessions.insert_or_assign(std::move(id), std::move(list));
  }
  if (!in.ok()) return basis;
  for (const auto& [id, entity] : ledger.entities) {
    for (const auto& [spelling, list] : entity.spellings) indexLists.push_back(&list);
  }
  for (const auto& [id, list] : ledger.memberSessions) indexLists.push_back(&list);
  for (const auto* list : indexLists) {
    for (const std::int32_t at : *list) in.check(at >= 0 && at < ledger.sessionCount);
  }
  const std::size_t spoken = in.count(4 + 8);
  basis.spokenLines.reserve(reserved(spoken));
  for (std::size_t index = 0; index < spoken && in.ok(); ++index) {
    std::string session = in.text();
    const std::size_t count = in.count(4 + 4);
    std::vector<std::pair<std::string, std::string>> lines;
    lines.reserve(reserved(count));
    for (std::size_t line = 0; line < count && in.ok(); ++line) {
      std::string segment = in.text();
      lines.emplace_back(std::move(segment), in.text());
    }
    basis.spokenLines.insert_or_assign(std::move(session), std::move(lines));
  }
  for (auto* sums : {&basis.speakerSums, &basis.eventSums, &basis.noteLinkSums}) {
    const std::size_t count = in.count(4 + 8);
    sums->reserve(reserved(count));
    for (std::size_t index = 0; index < count && in.ok(); ++index) {
      std::string session = in.text();
      sums->insert_or_assign(std::move(session), in.number<std::uint64_t>());
    }
  }
  return basis;
}

std::array<char, kHeaderSize> header(DatabaseFileKey file, std::uint64_t size, std::uint64_t hash) {
  std::array<char, kHeaderSize> bytes{};
  char* at = bytes.data();
  const auto put = [&](const void* value, std::size_t length) {
    std::memcpy(at, value, length);
    at += length;
  };
  put(kMagic.data(), kMagic.size());
  put(&kGraphCacheVersion, 4);
  const std::uint32_t reserved = 0;
  put(&reserved, 4);
  put(&file.device, 8);
  put(&file.inode, 8);
  put(&size, 8);
  put(&hash, 8);
  return bytes;
}

bool writeAll(int fd, const char* bytes, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t written = ::pwrite(fd, bytes, size, offset);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
    offset += written;
  }
  return true;
}

// The identity of the file open on `fd`, or at `path` (not followed);
// none when there is none.
std::optional<std::pair<dev_t, ino_t>> identityOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}
std::optional<std::pair<dev_t, ino_t>> identityAt(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair(status.st_dev, status.st_ino);
}

}  // namespace

std::expected<GraphCacheWrite, platform::FileError> GraphCacheWrite::begin(std::filesystem::path cache) {
  GraphCacheWrite write;
  write.cache_ = std::move(cache);
  // Held as it is, or an empty stand-in made; one removed or made by
  // another process in between is looked at again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Not blocked by a FIFO in the cache's place, and only a file is held.
    if (auto held = platform::openNoFollow(write.cache_, O_RDONLY | O_NONBLOCK)) {
      struct stat status {};
      if (::fstat(held->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::unexpected(platform::FileError{platform::FileErrorKind::notRegularFile, EINVAL});
      }
      write.held_ = std::move(*held);
      break;
    } else if (held.error().kind != platform::FileErrorKind::notFound) {
      return std::unexpected(held.error());
    }
    if (auto made = platform::openNoFollow(write.cache_, O_WRONLY | O_CREAT | O_EXCL, 0600)) {
      write.held_ = std::move(*made);
      write.madeStandIn_ = true;
      break;
    } else if (made.error().kind != platform::FileErrorKind::alreadyExists) {
      return std::unexpected(made.error());
    }
  }
  if (!write.held_) return std::unexpected(platform::fileErrorFromErrno(EAGAIN));
  return write;
}

GraphCacheWrite::GraphCacheWrite(GraphCacheWrite&& other) noexcept
    : cache_(std::move(other.cache_)),
      temporary_(std::exchange(other.temporary_, {})),
      held_(std::move(other.held_)),
      written_(std::move(other.written_)),
      madeStandIn_(std::exchange(other.madeStandIn_, false)) {}

GraphCacheWrite::~GraphCacheWrite() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  // The stand-in goes when it is still in place: it was only there to be
  // held. Whatever is removed here, nothing is lost but a cache.
  if (madeStandIn_ && held_) {
    if (const auto held = identityOf(held_.get()); held && held == identityAt(cache_)) ::unlink(cache_.c_str());
  }
}

std::expected<bool, platform::FileError> GraphCacheWrite::write(DatabaseFileKey file, const core::ConnectionGraph& graph,
                                                                const GraphBasis& basis,
                                                                const std::atomic<bool>* stop) {
  temporary_ = cache_.parent_path() / newGraphCacheTemporaryName();
  auto opened = platform::openNoFollow(temporary_, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!opened) return std::unexpected(opened.error());
  written_ = std::move(*opened);
  // Held until the file is in place or gone: a sweep of stale temporaries
  // (another process's start) passes it by.
  if (!holdGraphCacheTemporary(written_)) return std::unexpected(platform::fileErrorFromErrno(EAGAIN));
  const int fd = written_.get();
  const auto fail = [&](int error) -> std::expected<bool, platform::FileError> {
    return std::unexpected(platform::fileErrorFromErrno(error != 0 ? error : EIO));
  };
  // The header goes last, once the payload's size and hash are known.
  const std::array<char, kHeaderSize> blank{};
  if (!writeAll(fd, blank.data(), blank.size(), 0) || ::lseek(fd, kHeaderSize, SEEK_SET) < 0) return fail(errno);
  CacheWriter out(fd, stop);
  writeGraph(out, graph);
  writeBasis(out, basis);
  if (out.stopped()) return false;
  if (!out.flush()) return fail(out.error());
  const auto head = header(file, out.size(), out.hash());
  if (!writeAll(fd, head.data(), head.size(), 0)) return fail(errno);
  return true;
}

std::expected<bool, platform::FileError> GraphCacheWrite::putInPlace() {
  if (!written_ || !held_) return std::unexpected(platform::fileErrorFromErrno(EBADF));
  // The temporary stays open, and so held, until it is in place or gone.
  if (::fsync(written_.get()) != 0) return std::unexpected(platform::fileErrorFromErrno(errno));
  const auto held = identityOf(held_.get());
  if (!held) return std::unexpected(platform::fileErrorFromErrno(errno));
  const auto dropped = [&] {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    written_.reset();
    return false;
  };
  // The held file went: a deletion removed it (whatever stands there now
  // came after, maybe another process's newer cache, which stays).
  if (identityAt(cache_) != held) return dropped();
  // In one step with the file in place, which must still be the held one.
  // The held descriptor keeps its identity from passing to another file.
  if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, cache_.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    if (error == ENOENT) return dropped();
    if (error != EINVAL && error != ENOSYS) return std::unexpected(platform::fileErrorFromErrno(error));
    // A file system without the exchange: the look above comes just before
    // a plain rename, which leaves a deletion the moment between.
    if (::rename(temporary_.c_str(), cache_.c_str()) != 0) return std::unexpected(platform::fileErrorFromErrno(errno));
    temporary_.clear();
    written_.reset();
    madeStandIn_ = false;
    return true;
  }
  // The temporary name now holds the file that was in place.
  if (identityAt(temporary_) != held) {
    // In the moment since the look, the held file went and another came:
    // this one could hold what the deletion between removed. The other is
    // put back (unless a later deletion removed this one meanwhile).
    ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, cache_.c_str(), RENAME_EXCHANGE);
    if (identityAt(cache_) == identityOf(written_.get())) ::unlink(cache_.c_str());
    return dropped();
  }
  ::unlink(temporary_.c_str());
  temporary_.clear();
  written_.reset();
  madeStandIn_ = false;
  return true;
}

std::uint64_t graphCachePayloadHash(std::string_view payload) {
  PayloadHash hash;
  hash.addWords(payload.data(), payload.size());
  return hash.value();
}

std::optional<BasedGraph> readGraphCache(const std::filesystem::path& cache, DatabaseFileKey file) {
  // What the store beside the cache holds bounds it.
  std::uint64_t storeBytes = 0;
  const std::filesystem::path database = cache.parent_path() / kDatabaseFileName;
  for (const std::filesystem::path& part : {database, std::filesystem::path(database.string() + "-wal")}) {
    struct stat status {};
    if (::stat(part.c_str(), &status) == 0) storeBytes += static_cast<std::uint64_t>(status.st_size);
  }
  if (storeBytes == 0) return std::nullopt;
  // Without waiting for a writer, should a FIFO stand in the cache's place:
  // the check below then turns it down (a regular file's reads never wait).
  auto opened = platform::openNoFollow(cache, O_RDONLY | O_NONBLOCK);
  if (!opened) return std::nullopt;
  struct stat status {};
  if (::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::uint64_t>(status.st_size) < kHeaderSize ||
      static_cast<std::uint64_t>(status.st_size) - kHeaderSize > storeBytes + kCacheBytesBesideStore) {
    return std::nullopt;
  }
  std::array<char, kHeaderSize> head{};
  if (::pread(opened->get(), head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return std::nullopt;
  std::uint32_t version = 0;
  DatabaseFileKey written;
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  std::memcpy(&version, head.data() + 8, 4);
  std::memcpy(&written.device, head.data() + 16, 8);
  std::memcpy(&written.inode, head.data() + 24, 8);
  std::memcpy(&size, head.data() + 32, 8);
  std::memcpy(&hash, head.data() + 40, 8);
  if (std::memcmp(head.data(), kMagic.data(), kMagic.size()) != 0 || version != kGraphCacheVersion ||
      written != file || size != static_cast<std::uint64_t>(status.st_size) - kHeaderSize) {
    return std::nullopt;
  }
  try {
    // The whole payload is checked against its hash before anything is
    // made of it, a buffer at a time; then read again. (A cache is only
    // ever put in place whole, never written over: a file changed in
    // between is no writer's, and its reading is bounded as any other's.)
    if (PayloadSource whole(opened->get(), size, true); !whole.drain() || whole.hash() != hash) return std::nullopt;
    PayloadSource payload(opened->get(), size, false);
    CacheReader in(payload);
    auto parts = readGraph(in);
    if (!in.ok()) return std::nullopt;
    auto basis = readBasis(in, parts.nodes.size());
    if (!in.ok() || !in.atEnd()) return std::nullopt;
    opened->reset();
    return BasedGraph{core::ConnectionGraph(std::move(parts)), std::move(basis)};
  } catch (const std::bad_alloc&) {
    // A cache is only a speed-up: without room for it, the graph is built.
    return std::nullopt;
  }
}

}  // namespace nuvaro::store
