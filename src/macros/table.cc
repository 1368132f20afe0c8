/*
 * Implements the macro table. Entries sit in fixed-size chunks addressed by id. Names of up to
 * eight bytes and values of up to 16 bytes live inside the entry; longer ones go to bump-allocated
 * storage chunks or, from 4096 bytes, to malloc blocks with a size header. An open-addressing
 * index maps each name's hash to its oldest entry, and the entries of one name are chained through
 * EntryRest. Each allocation is charged with hold before it is made and released with let_go when
 * freed. Removals leave gaps that are trimmed at the end or closed by compact_entries, and storage
 * garbage is reclaimed by maybe_compact_storage.
 */
#include "macros/table.h"

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "base/byte_scan.h"
#include "base/text_buffer.h"

namespace quenfold {

namespace {

// One predefined entry as the constructor copies it in: its name and starting value.
struct Row {
  const char* name;
  const char* value;
};

// Computed rows (process id, date, time, user, line) start empty or "0"; the
// start-up code fills them.
constexpr Row kRows[kPredefinedCount] = {
    {"__PID__", "0"},
    {"__DATE__", ""},
    {"__TIME__", ""},
    {"__USER__", ""},
    {"__LINE__", "0"},
    {"__FILE__", "stdin"},
    {"__OFILE__", "stdout"},
    {"__INCLUDE__", "/usr/package"},
    {"__V_MAJOR__", "3"},
    {"__V_MINOR__", "2"},
    {"__UNIX__", "UNIX version of quenfold"},
    {"__OS__", "UNIX"},
};

// The starting index size, a power of two, so that hash & mask picks a bucket.
constexpr size_t kFirstBuckets = 64;
// Bytes per storage chunk; store gives any request over a quarter of this a block of its own.
constexpr size_t kStorageChunk = 64 * 1024;
// Values from this length on get a block of their own.
constexpr size_t kHeapValueLength = 4096;

// Where empty names and values point.
constexpr char kEmpty[1] = "";

// The memory a vector of `bytes` from HugeAllocator holds.
size_t huge_held(size_t bytes) { return bytes < kHugePage ? bytes : huge_size(bytes); }

// A heap value is preceded by the size of its block.
inline size_t& heap_capacity(const char* value) {
  // The size_t header sits right before the value pointer the entry keeps, so one malloc serves
  // both. Callers only ever hold the value pointer.
  return *reinterpret_cast<size_t*>(const_cast<char*>(value) - sizeof(size_t));
}
// The header records capacity, not length, which extend uses to decide whether it can append in
// place.
char* heap_block(size_t capacity) {
  void* block = std::malloc(sizeof(size_t) + capacity);
  if (block == nullptr) throw std::bad_alloc();
  char* value = static_cast<char*>(block) + sizeof(size_t);
  heap_capacity(value) = capacity;
  return value;
}
char* heap_grow(const char* value, size_t capacity) {
  // realloc may move the block, so the header and the returned pointer are worked out again from
  // the new address.
  void* block = std::realloc(const_cast<char*>(value) - sizeof(size_t), sizeof(size_t) + capacity);
  if (block == nullptr) throw std::bad_alloc();
  char* grown = static_cast<char*>(block) + sizeof(size_t);
  heap_capacity(grown) = capacity;
  return grown;
}
void heap_free(const char* value) { std::free(const_cast<char*>(value) - sizeof(size_t)); }

// The empty check keeps memchr from being called on an empty view's data pointer.
inline bool holds(std::string_view text, char c) {
  return !text.empty() && std::memchr(text.data(), c, text.size()) != nullptr;
}

// Whether writing `text` may have something to decode.
bool may_escape(std::string_view text) {
  // Looks for a backslash or a 0xFF byte; either one may be decoded when the value is written.
  const char* end = text.data() + text.size();
  return find_any<'\\', 0xFF>(text.data(), end) != end;
}

}  // namespace

// The value flags of a short value, from its bytes zero-padded to a block.
uint16_t MacroTable::block_flags(const char* bytes) {
#ifdef QUENFOLD_SSE2
  // Reads exactly kInlineValueLength (16) bytes, one SSE2 register, which is why callers pass a
  // zero-padded copy. The padding zeros match neither '$', '\\' nor 0xFF.
  __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  unsigned dollar = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('$'))));
  unsigned escape = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(0xFF))))));
  return static_cast<uint16_t>((dollar != 0 ? kHasReference : 0) | (escape != 0 ? kHasEscape : 0));
#else
  // Without SSE2, the same 16 bytes are searched with memchr and find_any.
  std::string_view text(bytes, kInlineValueLength);
  return static_cast<uint16_t>((holds(text, '$') ? kHasReference : 0) | (may_escape(text) ? kHasEscape : 0));
#endif
}

// Predefined rows are added in order, so each gets the id equal to its row. Only __LINE__ is
// marked kFixedValue and points at line_text_ instead of a stored value.
MacroTable::MacroTable() : buckets_(kFirstBuckets, Bucket{0, kNoMacro}), mask_(kFirstBuckets - 1) {
  // The first bucket vector is counted in held_ without being charged, since no meter is set yet;
  // set_meter charges held_ later.
  held_ = huge_held(kFirstBuckets * sizeof(Bucket));
  for (MacroId row = 0; row < kPredefinedCount; ++row) {
    uint16_t flags = row == kRowLine ? kFixedValue : 0;
    MacroId id = new_entry(kRows[row].name, kRows[row].value, flags);
    insert_bucket(hash(kRows[row].name), id);
  }
}

MacroTable::~MacroTable() {
  // Heap values are the only ones freed one by one here. Removed entries have already released
  // theirs, and the destructor frees no storage, inline or line-text value one by one.
  for (MacroId id = 0; id < count_; ++id) {
    const Entry& e = at(id);
    if ((e.flags & (kRemoved | kHeapValue)) == kHeapValue) heap_free(e.value);
  }
  drop_chunks(0);
  if (meter_ != nullptr) meter_->release(held_);
}

// Moves the whole of held_ onto the new meter and off the old one.
void MacroTable::set_meter(RunMeter* meter) {
  if (meter != nullptr) meter->charge(held_);
  if (meter_ != nullptr) meter_->release(held_);
  meter_ = meter;
}

void MacroTable::add_chunk() {
  static_assert(std::is_trivially_destructible_v<EntryChunk>, "chunks are dropped without destroying entries");
  // Room first, so that nothing is lost when there is none.
  if (entry_chunks_.size() == entry_chunks_.capacity()) entry_chunks_.reserve(2 * entry_chunks_.size() + 16);
  size_t index = entry_chunks_.size();
  if (index < kSmallChunks) {
    // Charged before the allocation and released again if new throws, so held_ never counts a
    // block that was not made.
    hold(kChunkBytes);
    try {
      entry_chunks_.push_back(new EntryChunk);
    } catch (...) {
      let_go(kChunkBytes);
      throw;
    }
    return;
  }
  // With kSmallChunks 64, chunk 64 is the first in arena 0. A new arena is made only when the
  // chunk index reaches the next multiple of kChunksPerArena past 64.
  size_t arena = (index - kSmallChunks) / kChunksPerArena;
  if (arena == entry_arenas_.size()) {
    entry_arenas_.reserve(arena + 1);
    hold(kHugePage);
    try {
      entry_arenas_.push_back(huge_alloc(kHugePage));
    } catch (...) {
      let_go(kHugePage);
      throw;
    }
  }
  char* at = static_cast<char*>(entry_arenas_[arena]) + (index - kSmallChunks) % kChunksPerArena * kChunkBytes;
  EntryChunk* chunk = reinterpret_cast<EntryChunk*>(at);
  // Arena memory is raw, so the chunk is default-constructed in place. Because it is trivially
  // destructible, freeing the arena later needs no destructor calls.
  std::uninitialized_default_construct_n(chunk, 1);
  entry_chunks_.push_back(chunk);
}

void MacroTable::drop_chunks(size_t keep) {
  if (keep >= entry_chunks_.size()) return;
  // Small chunks were separate news and are deleted one by one; arena chunks are freed with their
  // whole arena below.
  for (size_t i = keep; i < entry_chunks_.size() && i < kSmallChunks; ++i) {
    delete entry_chunks_[i];
    let_go(kChunkBytes);
  }
  entry_chunks_.resize(keep);
  // Arenas still needed are the ceiling of the kept arena chunks divided by kChunksPerArena. For
  // example keep = 65 keeps one arena, and keep <= 64 keeps none.
  size_t arenas = keep <= kSmallChunks ? 0 : (keep - kSmallChunks + kChunksPerArena - 1) / kChunksPerArena;
  for (size_t a = arenas; a < entry_arenas_.size(); ++a) {
    huge_free(entry_arenas_[a], kHugePage);
    let_go(kHugePage);
  }
  entry_arenas_.resize(arenas);
}

uint32_t MacroTable::hash_long(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  // Seeded with the length, so names that differ only in length hash apart. Whole words are mixed
  // in while more than eight bytes remain.
  uint64_t h = 0x9e3779b97f4a7c15ULL * (n + 1);
  while (n > 8) {
    h = (h ^ load_le64(p)) * 0x9fb21c651e98df25ULL;
    h ^= h >> 29;
    p += 8;
    n -= 8;
  }
  // n is now 1 to 8. Callers pass only names longer than kShortName, so p + n - 8 stays inside the
  // name, and the last word may overlap bytes already mixed.
  h = (h ^ load_le64(p + n - 8)) * 0x9e3779b97f4a7c15ULL;  // the last eight bytes, overlapping
  return static_cast<uint32_t>(__builtin_bswap64(h));  // the best-mixed byte picks the bucket
}

char* MacroTable::store(const char* bytes, size_t n) {
  // Empty requests share kEmpty, so nothing is allocated or counted.
  if (n == 0) return const_cast<char*>(kEmpty);
  char* out;
  // Only long names can take this path, because values of 4096 bytes or more go to heap blocks.
  // Placing the block before the last chunk keeps the partly filled chunk at the back for bump
  // allocation.
  if (n > kStorageChunk / 4) {
    // A block of its own, kept before the chunk being filled.
    hold(n);
    std::unique_ptr<char[]> block;
    try {
      block.reset(new char[n]);
    } catch (...) {
      let_go(n);
      throw;
    }
    auto at = chunks_.insert(chunks_.empty() ? chunks_.end() : chunks_.end() - 1, Chunk{std::move(block), n, n});
    out = at->bytes.get();
  } else {
    // A fresh chunk is started when the last one lacks room. The unused tail of the old chunk is
    // left behind and is not counted in stored_.
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < n) {
      hold(kStorageChunk);
      std::unique_ptr<char[]> block;
      try {
        block.reset(new char[kStorageChunk]);
      } catch (...) {
        let_go(kStorageChunk);
        throw;
      }
      chunks_.push_back(Chunk{std::move(block), kStorageChunk, 0});
    }
    Chunk& chunk = chunks_.back();
    out = chunk.bytes.get() + chunk.used;
    chunk.used += n;
  }
  copy_bytes(out, bytes, n);
  // stored_ counts the bytes handed out, the figure that maybe_compact_storage weighs garbage_
  // against.
  stored_ += n;
  return out;
}

const char* MacroTable::store_name(std::string_view name) {
  // Names of 9 to 65,534 bytes are stored bare. From kLongName on, an 8-byte length is put in
  // front and the returned pointer skips it, so name_length reads the length at name - 8.
  if (name.size() < kLongName) return store(name.data(), name.size());
  std::string prefixed(sizeof(uint64_t) + name.size(), '\0');
  uint64_t n = name.size();
  std::memcpy(prefixed.data(), &n, sizeof n);
  std::memcpy(prefixed.data() + sizeof n, name.data(), name.size());
  return store(prefixed.data(), prefixed.size()) + sizeof n;
}

void MacroTable::maybe_compact_storage() {
  // Copy what is still used once the garbage outweighs it, so that storage
  // stays in proportion to the live names and values.
  if (garbage_ <= stored_ - garbage_ + 4 * kStorageChunk) return;
  std::vector<Chunk> old;
  old.swap(chunks_);
  // The counters restart because store counts every live byte again as it copies.
  stored_ = 0;
  garbage_ = 0;
  // The old chunks are let go of once everything has been copied out of them.
  struct LetGo {
    MacroTable& table;
    std::vector<Chunk>& chunks;
    ~LetGo() {
      for (const Chunk& c : chunks) table.let_go(c.size);
    }
  } let_go_old{*this, old};
  for (MacroId id = 0; id < count_; ++id) {
    Entry& e = at(id);
    if (e.flags & kRemoved) continue;
    // Short names live in the entry and need no copy. A long name is copied with its length
    // prefix, and the offset e.name - from skips that prefix again.
    if (e.name_len > kShortName) {
      const char* from = stored_name(e);
      e.name = store(from, stored_name_bytes(e)) + (e.name - from);
    }
    // Only storage values move; heap blocks, the line text and inline bytes are not in chunks.
    if ((e.flags & (kHeapValue | kFixedValue | kInlineValue)) == 0) {
      e.value = store(e.value, length_of(e, id));
    }
  }
}

void MacroTable::set_length(Entry& e, MacroId id, size_t length) {
  // Lengths of kLongLength or more go in long_lengths_ keyed by id, with value_len as the marker.
  // The old side entry is erased first, so a shrinking value leaves none behind.
  if (e.value_len == kLongLength) long_lengths_.erase(id);
  if (length >= kLongLength) {
    e.value_len = kLongLength;
    long_lengths_[id] = length;
  } else {
    e.value_len = static_cast<uint32_t>(length);
  }
}

// Value flags are only or-ed in, so old value flags must be cleared beforehand: set_value clears
// them, and new_entry starts from fresh flags.
__attribute__((always_inline)) inline void MacroTable::store_value(Entry& e, MacroId id, std::string_view text) {
  forget_pieces(id);
  uint16_t flags = 0;
  if (text.size() <= kInlineValueLength) {
    // Copied first (the text may be the entry's own inline value), then
    // looked at in the zero-padded copy with one block compare.
    char bytes[kInlineValueLength] = {};
    copy_bytes(bytes, text.data(), text.size());
    flags = kInlineValue | block_flags(bytes);
    std::memcpy(e.bytes, bytes, kInlineValueLength);
  } else {
    const char* end = text.data() + text.size();
    // One scan finds the first '$', '\\' or 0xFF byte. For example, for "a\\b$c" it stops at '\\',
    // which sets kHasEscape, and a second scan from there finds the '$' that sets kHasReference.
    const char* at = find_any<'$', '\\', 0xFF>(text.data(), end);
    if (at != end) {  // one look for the usual value, which holds none of them
      if (*at == '$' || find_any<'$'>(at, end) != end) flags |= kHasReference;
      if (*at != '$' || may_escape(std::string_view(at, static_cast<size_t>(end - at)))) flags |= kHasEscape;
    }
    // From 4096 bytes on, the value gets an exact-fit malloc block whose header is charged with
    // it. extend can later grow such a block in place.
    if (text.size() >= kHeapValueLength) {
      hold(sizeof(size_t) + text.size());
      char* block;
      try {
        block = heap_block(text.size());
      } catch (...) {
        let_go(sizeof(size_t) + text.size());
        throw;
      }
      std::memcpy(block, text.data(), text.size());
      e.value = block;
      flags |= kHeapValue;
    } else {
      e.value = store(text.data(), text.size());
    }
  }
  e.flags |= flags;
  set_length(e, id, text.size());
}

void MacroTable::release_value(Entry& e, MacroId id) {
  // A heap block is freed and released at once. A storage value only adds to garbage_, which
  // maybe_compact_storage reclaims later. Inline and fixed values hold nothing to free.
  forget_pieces(id);
  size_t length = length_of(e, id);
  if (e.flags & kHeapValue) {
    let_go(sizeof(size_t) + heap_capacity(e.value));
    heap_free(e.value);
  } else if ((e.flags & (kFixedValue | kInlineValue)) == 0) {
    release(length);
  }
  set_length(e, id, 0);
  e.value = kEmpty;
  e.flags &= static_cast<uint16_t>(~kValueFlags);
}

__attribute__((always_inline)) inline MacroId MacroTable::new_entry(std::string_view name, std::string_view value, uint16_t flags) {
  // kNoMacro marks free buckets and chain ends, so this throw keeps every id below kNoMacro - 1.
  if (count_ == kNoMacro - 1) throw std::bad_alloc();
  // A chunk is added when count_ lands on a chunk boundary with no chunk behind it; for example id
  // 1024 needs chunk 1.
  if ((count_ >> kEntryChunkBits) == entry_chunks_.size()) {
    add_chunk();
  }
  MacroId id = count_;
  Entry& e = at(id);
  e = Entry{{0}, {kEmpty}, 0, 0, flags};
  // prev_same pointing at itself marks a name's only entry, because the oldest entry's prev_same
  // holds the newest.
  rest(id) = EntryRest{kNoMacro, id, 0, 0};
  if (name.size() <= kShortName) {
    // A short name is kept as a zero-padded word in memory order, so a lookup compares one
    // uint64_t.
    e.short_name = le(load_padded(name.data(), name.size()));
  } else {
    e.name = store_name(name);
  }
  // name_len saturates at kLongName, the sign that the true length sits in front of the stored
  // name.
  e.name_len = static_cast<uint16_t>(name.size() < kLongName ? name.size() : kLongName);
  if (flags & kFixedValue) {
    // The __LINE__ entry points at line_text_, whose length refresh_line keeps in value_len.
    e.value = line_text_;
    e.value_len = static_cast<uint32_t>(std::strlen(line_text_));
  } else {
    store_value(e, id, value);
  }
  ++count_;
  ++live_;
  return id;
}

void MacroTable::set_value(MacroId id, std::string_view text) {
  Entry& e = at(id);
  // The new text is stored before the old one goes, in case they overlap.
  const char* old_value = e.value;
  size_t old_length = length_of(e, id);
  forget_pieces(id);
  uint16_t old_flags = e.flags;
  // kFixedValue is cleared along with the value flags, since the new text is stored the same way
  // as any other value.
  e.flags &= static_cast<uint16_t>(~(kValueFlags | kFixedValue));
  store_value(e, id, text);
  if (old_flags & kHeapValue) {
    let_go(sizeof(size_t) + heap_capacity(old_value));
    heap_free(old_value);
  } else if ((old_flags & (kFixedValue | kInlineValue)) == 0) {
    release(old_length);
  }
  maybe_compact_storage();
}

MacroTable::Frozen MacroTable::frozen(MacroId id) {
  Entry& e = at(id);
  // The scan is lazy. kFrozenKnown goes with the value flags when set_value or release_value
  // changes the value, so the first call after such a change scans again from the start.
  if ((e.flags & kFrozenKnown) == 0) rescan(e, id, 0, 0);
  char quote = (e.flags & kSingleQuote) ? '\'' : (e.flags & kDoubleQuote) ? '"' : '\0';
  return Frozen{rest(id).frozen, quote};
}

// Walks from `from` with `quote` already open, skipping quoted runs whole, and stops at the first
// '$' outside quotes. For example, for "ab 'x$y' $(z)" the frozen part is "ab 'x$y' " (9 bytes)
// with no quote open.
void MacroTable::rescan(Entry& e, MacroId id, size_t from, char quote) {
  const char* text = value_bytes(e);
  size_t length = length_of(e, id);
  const char* p = text + from;
  const char* end = text + length;
  while (p != end) {
    if (quote != 0) {
      const char* close = static_cast<const char*>(std::memchr(p, quote, static_cast<size_t>(end - p)));
      // An unclosed quote freezes the whole value and leaves that quote open, so the next
      // extension's text begins inside it.
      if (close == nullptr) {
        p = end;
        break;
      }
      p = close + 1;
      quote = 0;
    } else {
      const char* q = find_any<'$', '\'', '"'>(p, end);
      if (q == end || *q == '$') {
        p = q;
        break;
      }
      quote = *q;
      p = q + 1;
    }
  }
  size_t frozen = static_cast<size_t>(p - text);
  e.flags &= static_cast<uint16_t>(~(kSingleQuote | kDoubleQuote));
  if (frozen >= UINT32_MAX) {
    rest(id).frozen = 0;  // the empty part is always frozen
  } else {
    rest(id).frozen = static_cast<uint32_t>(frozen);
    if (quote == '\'') e.flags |= kSingleQuote;
    if (quote == '"') e.flags |= kDoubleQuote;
  }
  e.flags |= kFrozenKnown;
}

void MacroTable::extend(MacroId id, std::string_view expanded_rest, std::string_view text) {
  Entry& e = at(id);
  forget_pieces(id);
  Frozen f = frozen(id);
  size_t old_length = length_of(e, id);
  // The new length is the frozen part, the expanded rest, one blank and the text; for example 5 +
  // 3 + 1 + 4 = 13.
  size_t length = f.length + expanded_rest.size() + 1 + text.size();
  bool references = (e.flags & kHasReference) != 0;  // a '$' may stay in the frozen part
  char* block;
  // A heap block with enough capacity is written in place, since the frozen part already sits at
  // its start.
  if ((e.flags & kHeapValue) && heap_capacity(e.value) >= length) {
    block = const_cast<char*>(e.value);
  } else {
    // Capacity is the next power of two, at least 64, so repeated extensions grow by doubling; for
    // example, a length of 100 gives 128.
    size_t capacity = std::bit_ceil(length < 64 ? size_t{64} : length);
    // A heap value grows with realloc, which keeps the frozen prefix, and only the extra capacity
    // is charged.
    if (e.flags & kHeapValue) {
      size_t more = capacity - heap_capacity(e.value);
      hold(more);
      try {
        block = heap_grow(e.value, capacity);
      } catch (...) {
        let_go(more);
        throw;
      }
    } else {
      hold(sizeof(size_t) + capacity);
      try {
        block = heap_block(capacity);
      } catch (...) {
        let_go(sizeof(size_t) + capacity);
        throw;
      }
      // Any other value is copied into a new block. Only a storage value turns into garbage;
      // inline values and the line text hold nothing.
      std::memcpy(block, value_bytes(e), f.length);
      if ((e.flags & (kFixedValue | kInlineValue)) == 0) release(old_length);
    }
  }
  if (!expanded_rest.empty()) std::memcpy(block + f.length, expanded_rest.data(), expanded_rest.size());
  block[f.length + expanded_rest.size()] = ' ';
  if (!text.empty()) std::memcpy(block + f.length + expanded_rest.size() + 1, text.data(), text.size());
  e.value = block;
  e.flags = (e.flags & ~kInlineValue) | kHeapValue;
  set_length(e, id, length);
  // kHasReference starts from the old flag, because the frozen part may hold a '$' in quotes, and
  // then takes in any '$' in the new pieces.
  if (holds(expanded_rest, '$') || holds(text, '$')) {
    references = true;
  }
  // kHasEscape is only ever added here, never cleared, since the frozen part may still hold
  // escapes.
  if (may_escape(expanded_rest) || may_escape(text)) e.flags |= kHasEscape;
  if (references) {
    e.flags |= kHasReference;
  } else {
    e.flags &= static_cast<uint16_t>(~kHasReference);
  }
  // Only what was added needs looking at for the next extension.
  rescan(e, id, f.length, f.quote);
  maybe_compact_storage();
}

const ValuePieces* MacroTable::keep_pieces(MacroId id, ValuePieces pieces) {
  uint32_t slot;
  // Slot numbers are 1-based, so 0 in EntryRest means none; freed slots are reused first.
  if (!free_piece_slots_.empty()) {
    slot = free_piece_slots_.back();
    free_piece_slots_.pop_back();
  } else if (piece_slots_.size() < (uint32_t{1} << 23) - 1) {
    // Slots are capped just under 2^23; past that, nothing is kept and the caller gets null.
    piece_slots_.emplace_back();
    slot = static_cast<uint32_t>(piece_slots_.size());
  } else {
    return nullptr;
  }
  size_t bytes = piece_bytes(pieces);
  piece_slots_[slot - 1] = std::make_unique<ValuePieces>(std::move(pieces));
  // adopt instead of hold, because the caller has already charged these bytes and the table only
  // starts counting them.
  adopt(bytes);
  rest(id).pieces = slot;
  return piece_slots_[slot - 1].get();
}

// Linear probing from the home bucket to the first free one. The constructor uses it for the
// predefined names, which are all distinct.
void MacroTable::insert_bucket(uint32_t h, MacroId id) {
  size_t mask = buckets_.size() - 1;
  size_t i = h & mask;
  while (buckets_[i].id != kNoMacro) i = (i + 1) & mask;
  buckets_[i] = Bucket{h, id};
  count_name();
}

void MacroTable::erase_bucket(Bucket* b) {
  // Backward-shift deletion keeps every name reachable from its home bucket.
  size_t mask = buckets_.size() - 1;
  size_t hole = static_cast<size_t>(b - buckets_.data());
  for (size_t i = (hole + 1) & mask; buckets_[i].id != kNoMacro; i = (i + 1) & mask) {
    size_t home = buckets_[i].hash & mask;
    // The entry at i may fill the hole if its home is not between hole and i.
    bool between = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
    if (!between) {
      buckets_[hole] = buckets_[i];
      hole = i;
    }
  }
  buckets_[hole] = Bucket{0, kNoMacro};
  --names_;
}

// Doubles the buckets and reinserts each used one by its kept hash, so no name is hashed again.
// The new vector is charged before it is made and released if assign throws.
void MacroTable::grow_index() {
  size_t old_bytes = huge_held(buckets_.size() * sizeof(Bucket));
  size_t new_bytes = huge_held(buckets_.size() * 2 * sizeof(Bucket));
  hold(new_bytes);
  std::vector<Bucket, HugeAllocator<Bucket>> grown;
  try {
    grown.assign(buckets_.size() * 2, Bucket{0, kNoMacro});
  } catch (...) {
    let_go(new_bytes);
    throw;
  }
  size_t mask = grown.size() - 1;
  for (const Bucket& b : buckets_) {
    if (b.id == kNoMacro) continue;
    size_t i = b.hash & mask;
    while (grown[i].id != kNoMacro) i = (i + 1) & mask;
    grown[i] = b;
  }
  buckets_.swap(grown);
  mask_ = buckets_.size() - 1;
  let_go(old_bytes);
}

MacroId MacroTable::append(std::string_view name, std::string_view value, bool only_new) {
  uint32_t h = hash(name);
  // One probe gives either the name's bucket or the free bucket where it would go. `b` stays valid
  // across new_entry, which does not touch the index.
  size_t slot = slot_of(name, h);
  Bucket* b = &buckets_[slot];
  if (b->id != kNoMacro && only_new) return kNoMacro;
  MacroId id = new_entry(name, value, 0);
  if (b->id == kNoMacro) {
    // A new name goes in the free bucket the look found.
    *b = Bucket{h, id};
    count_name();
  } else {
    // An existing name keeps its bucket on its oldest entry. The new entry is linked in as the
    // newest, found in one step through the oldest's prev_same.
    EntryRest& first = rest(b->id);
    MacroId newest = first.prev_same;
    rest(newest).next_same = id;
    rest(id).prev_same = newest;
    first.prev_same = id;
  }
  return id;
}

// Releases what the entry holds and leaves a gap in its place.
void MacroTable::remove_entry(MacroId id) {
  Entry& e = at(id);
  release_value(e, id);
  // A long name's stored bytes become garbage as well, length prefix included.
  if (e.name_len > kShortName) release(stored_name_bytes(e));
  // The flags are replaced rather than or-ed, leaving only kRemoved.
  e.flags = kRemoved;
  e.short_name = 0;
  e.name_len = 0;
  --live_;
}

long MacroTable::remove_first(std::string_view name) {
  Bucket* b = bucket_of(name, hash(name));
  if (b == nullptr) return kNoEntry;
  MacroId id = b->id;
  // Only the first entry is tested, so a name whose oldest entry is predefined is refused whatever
  // follows it.
  if (!user_defined(id)) return kPredefinedEntry;
  const EntryRest& r = rest(id);
  long left = 0;
  // With no newer entry, the name leaves the index. Otherwise the next newer entry becomes the
  // oldest and inherits the prev_same that points at the newest.
  if (r.next_same == kNoMacro) {
    erase_bucket(b);
  } else {
    rest(r.next_same).prev_same = r.prev_same;
    b->id = r.next_same;
    left = 1;
  }
  remove_entry(id);
  ++removed_;
  // Gaps at the end of the list close at once; others once they outnumber
  // the entries.
  while (count_ > kPredefinedCount && (at(count_ - 1).flags & kRemoved)) {
    --count_;
    --removed_;
  }
  // For example, with 10 live entries and kEntryChunk 1024, compaction runs once removed_ passes
  // 1034.
  if (removed_ > live_ + kEntryChunk) compact_entries();
  maybe_compact_storage();
  return left;
}

void MacroTable::cut_after(MacroId last) {
  while (count_ > last + 1) {
    MacroId id = count_ - 1;
    Entry& e = at(id);
    if (e.flags & kRemoved) {
      --removed_;
    } else {
      // Everything after it is gone, so it is the newest entry of its name.
      std::string_view name = name_of(e);
      Bucket* b = bucket_of(name, hash(name));
      // prev_same == id means the entry is also the oldest, so the name leaves the index.
      // Otherwise the older entry becomes the newest, and the oldest's prev_same is pointed at it.
      if (rest(id).prev_same == id) {
        erase_bucket(b);
      } else {
        MacroId older = rest(id).prev_same;
        rest(older).next_same = kNoMacro;
        rest(b->id).prev_same = older;
      }
      remove_entry(id);
    }
    // A gap only needs removed_ adjusted; count_ shrinks for every id.
    --count_;
  }
  maybe_compact_storage();
}

void MacroTable::compact_entries() {
  // The renumbering map is charged for as long as it lives, and the guard releases it when the
  // function leaves.
  size_t map_bytes = count_ * sizeof(MacroId);
  hold(map_bytes);
  struct LetGo {
    MacroTable& table;
    size_t bytes;
    ~LetGo() { table.let_go(bytes); }
  } let_go_map{*this, map_bytes};
  std::vector<MacroId> renumbered(count_, kNoMacro);
  MacroId n = 0;
  for (MacroId id = 0; id < count_; ++id) {
    if (at(id).flags & kRemoved) continue;
    renumbered[id] = n;
    if (n != id) {
      // Entries only move down, so copying in ascending order never overwrites an entry that has
      // not moved yet.
      at(n) = at(id);
      rest(n) = rest(id);
    }
    ++n;
  }
  for (MacroId id = 0; id < n; ++id) {
    EntryRest& r = rest(id);
    // A next_same of kNoMacro stays as it is; prev_same always names a real entry, so it is mapped
    // directly.
    if (r.next_same != kNoMacro) r.next_same = renumbered[r.next_same];
    r.prev_same = renumbered[r.prev_same];
  }
  for (Bucket& b : buckets_) {
    if (b.id != kNoMacro) b.id = renumbered[b.id];
  }
  if (!long_lengths_.empty()) {
    std::unordered_map<MacroId, size_t> moved;
    for (const auto& [id, length] : long_lengths_) moved[renumbered[id]] = length;
    long_lengths_.swap(moved);
  }

  count_ = n;
  removed_ = 0;
  // Keeps (count_ >> 10) + 1 chunks, enough for every id below count_. For example, 1500 keeps
  // chunks 0 and 1, and 1024 keeps chunk 1 for the next id.
  drop_chunks((count_ >> kEntryChunkBits) + 1);
}

void MacroTable::refresh_line() {
  // 20 digits at the most, and the terminator: the text always has room.
  char* end = std::to_chars(line_text_, line_text_ + sizeof line_text_ - 1, line_).ptr;
  *end = '\0';
  // value_len is set directly because the entry points at line_text_. line_shown_ records which
  // line the text shows, so readers refresh only when line_ has moved.
  at(kRowLine).value_len = static_cast<uint32_t>(end - line_text_);
  line_shown_ = line_;
}

}  // namespace quenfold
