// The fast containers and hashes, in one place: the one hash of names, the open-addressed index
// built on it, and the batched look-up that overlaps the waits for memory of many look-ups.
// Whoever needs a table of names or addresses at the size of a real map (hundreds of thousands
// of names) uses these rather than a table of its own.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zorbel {

/// The multiplier of the hash: the odd integer nearest to 2^64 over the golden ratio.
inline constexpr std::uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;

/// One step of the hash: a word mixed into the state by a multiplication and a shift.
inline std::uint64_t hashStep(std::uint64_t state, std::uint64_t word) {
  state = (state ^ word) * HASH_MULTIPLIER;
  return state ^ (state >> 29);
}

/// The last bytes of a name, fewer than eight (left of them, at byte), as one word: read in
/// whole words (overlapping the bytes before them where there are some), never byte by byte
/// through a call. Different bytes of one count give different words.
inline std::uint64_t tailWord(const char* byte, std::size_t left, std::size_t size) {
  std::uint64_t word;
  if (size >= 8) {
    std::memcpy(&word, byte + left - 8, 8);
    return word >> ((8 - left) * 8);
  }
  if (left >= 4) {
    std::uint32_t low, high;
    std::memcpy(&low, byte, 4);
    std::memcpy(&high, byte + left - 4, 4);
    return low | (std::uint64_t{high} << 32);
  }
  const auto at = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(byte[i])}; };
  return at(0) | at(left / 2) << 8 | at(left - 1) << 16;
}

/// The hash of every name in the program's own tables: eight bytes at a time, each mixed in by
/// a multiplication, the high half folded into the low one at the end. Its high half is the
/// name's tag (see tagOf); each step can be undone, so it is no defence against chosen names.
inline std::uint64_t nameHash(std::string_view name) {
  std::uint64_t hash = name.size() * HASH_MULTIPLIER;
  const char* byte = name.data();
  std::size_t left = name.size();
  for (; left >= 8; left -= 8, byte += 8) {
    std::uint64_t word;
    std::memcpy(&word, byte, 8);
    hash = hashStep(hash, word);
  }
  if (left > 0) hash = hashStep(hash, tailWord(byte, left, name.size()));
  return hash ^ (hash >> 32);
}

/// The hash of an address, for tables keyed by objects that stay where they are.
inline std::uint64_t addressHash(const void* address) {
  const std::uint64_t hash = hashStep(0, reinterpret_cast<std::uintptr_t>(address));
  return hash ^ (hash >> 32);
}

/// The high half of a hash: what the index keeps of it, and the key by which a stored layer
/// sorts its members.
inline std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

/// Whether two names are equal: short ones by two overlapping words, without a call.
inline bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() >= 8 && a.size() <= 16) {
    std::uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a.data(), 8);
    std::memcpy(&b0, b.data(), 8);
    std::memcpy(&a1, a.data() + a.size() - 8, 8);
    std::memcpy(&b1, b.data() + b.size() - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  return a == b;
}

/// Hashes names and views of them alike for the standard containers, so that look-ups need no
/// string of their own.
struct NameHash {
  using is_transparent = void;
  // Deliberately not noexcept: the standard library then keeps each node's hash beside it, so
  // that walking a bucket, adding to one or growing the table never hashes a stored name again.
  std::size_t operator()(std::string_view name) const { return nameHash(name); }
};

/// Makes room in a list for more elements, growing it by doubling and to at least least, so that
/// that many push_backs (or appends) after it cannot fail.
template <typename List>
void roomForMore(List& list, std::size_t more = 1, std::size_t least = 0) {
  if (list.size() + more > list.capacity()) {
    list.reserve(std::max({list.size() + more, 2 * list.capacity(), least}));
  }
}

/// Asks for the memory of an object ahead of its use: the cache lines of its first 64 bytes.
template <typename Object>
void prefetchObject(const Object& object) {
  constexpr std::size_t READ = sizeof(Object) < 64 ? sizeof(Object) : 64;
  const char* start = reinterpret_cast<const char*>(&object);
  __builtin_prefetch(start);
  __builtin_prefetch(start + READ - 1);
}

/// How many look-ups are under way at once: enough for the waits for memory to overlap, few
/// enough for what they fetch to stay in the cache until it is read.
inline constexpr std::size_t LOOKUP_BATCH = 16;

/// Runs count look-ups a batch at a time in stages: each stage is called with every look-up of
/// the batch before the next stage starts, so that the memory one stage asks for (by reading it
/// or prefetching it) has come by the time the next one reads it. One look-up after the other
/// would wait for each in turn. Stages should be short: a stage that holds a division or a
/// long computation lets fewer reads of the one before it overlap.
template <typename... Stages>
void inBatches(std::size_t count, Stages... stages) {
  for (std::size_t batch = 0; batch < count; batch += LOOKUP_BATCH) {
    const std::size_t end = std::min(count, batch + LOOKUP_BATCH);
    (
        [&] {
          for (std::size_t i = batch; i < end; ++i) stages(i);
        }(),
        ...);
  }
}

/// The bucket in which the standard library's hash tables put an entry of that hash. libstdc++
/// (the only library this is built with) takes the hash modulo the bucket count; the look-ups
/// below search there first and, when the entry is not there, ask the table itself, so that a
/// library that places entries otherwise would cost speed but never lose an entry.
template <typename Map>
std::size_t likelyBucket(const Map& map, std::size_t hash) {
  return hash % map.bucket_count();
}

/// Asks for the first node of the bucket of each of count hashes of a standard hash table (or
/// one that offers its buckets), ahead of inserting or finding them.
template <typename Map, typename HashOf>
void prefetchBuckets(const Map& map, std::size_t count, HashOf hashOf) {
  if (map.bucket_count() == 0) return;
  std::array<std::size_t, LOOKUP_BATCH> buckets;
  inBatches(
      count, [&](std::size_t i) { buckets[i % LOOKUP_BATCH] = likelyBucket(map, hashOf(i)); },
      [&](std::size_t i) {
        const std::size_t bucket = buckets[i % LOOKUP_BATCH];
        const auto head = map.begin(bucket);
        if (head != map.end(bucket)) prefetchObject(*head);
      });
}

/// Finds count names in a standard hash table whose hash function is NameHash (or any table
/// offering its buckets), in batches: the buckets of a batch first, their first nodes asked
/// for, then the names compared. Calls found(i, entry) for each name i that the table holds;
/// nameOf(i) gives the name, hashOf(i) its hash under the table's hash function.
template <typename Map, typename NameOf, typename HashOf, typename Found>
void findInBuckets(const Map& map, std::size_t count, NameOf nameOf, HashOf hashOf, Found found) {
  if (map.empty()) return;
  std::array<std::size_t, LOOKUP_BATCH> buckets;
  std::string key;
  auto search = [&](auto entry, std::size_t bucket, std::string_view name, std::size_t i) {
    for (; entry != map.end(bucket); ++entry) {
      if (sameName(entry->first, name)) {
        found(i, *entry);
        return true;
      }
    }
    return false;
  };
  std::array<typename Map::const_local_iterator, LOOKUP_BATCH> heads;
  inBatches(
      count,
      // The bucket, its first node and the node's name, each a read that misses the cache,
      // in stages of their own.
      [&](std::size_t i) { buckets[i % LOOKUP_BATCH] = likelyBucket(map, hashOf(i)); },
      [&](std::size_t i) {
        auto& head = heads[i % LOOKUP_BATCH];
        head = map.begin(buckets[i % LOOKUP_BATCH]);
        if (head != map.end(buckets[i % LOOKUP_BATCH])) prefetchObject(*head);
      },
      [&](std::size_t i) {
        const std::size_t bucket = buckets[i % LOOKUP_BATCH];
        const std::string_view name = nameOf(i);
        if (search(heads[i % LOOKUP_BATCH], bucket, name, i)) return;
        // Not where libstdc++ would have put it: asked of the table itself, in case it is
        // elsewhere.
        key.assign(name);
        const std::size_t own = map.bucket(key);
        if (own != bucket) search(map.begin(own), own, name, i);
      });
}

/// Sorts items by the low bits of key(item) (an unsigned integer of at most 64 bits), stably:
/// an LSD radix sort, 11 bits a pass, a pass skipped when all items share its digit, instead of a
/// comparison sort; the tables of a real map hold hundreds of thousands of names.
template <typename Items, typename Key>
void radixSort(Items& items, unsigned bits, Key key) {
  using Item = typename Items::value_type;
  constexpr std::size_t SMALL = 2048;
  if (items.size() < SMALL) {
    std::stable_sort(items.begin(), items.end(),
                     [&](const Item& a, const Item& b) { return key(a) < key(b); });
    return;
  }
  constexpr unsigned DIGIT = 11;
  constexpr std::size_t RADIX = std::size_t{1} << DIGIT;
  Items other(items.size());
  std::vector<std::size_t> start(RADIX);
  for (unsigned shift = 0; shift < bits; shift += DIGIT) {
    std::fill(start.begin(), start.end(), 0);
    for (const Item& item : items) ++start[(std::uint64_t{key(item)} >> shift) & (RADIX - 1)];
    // A digit that all share leaves the order as it is.
    if (std::find(start.begin(), start.end(), items.size()) != start.end()) continue;
    std::size_t sum = 0;
    for (auto& slot : start) sum += std::exchange(slot, sum);
    for (const Item& item : items) {
      other[start[(std::uint64_t{key(item)} >> shift) & (RADIX - 1)]++] = item;
    }
    items.swap(other);
  }
}

/// An open-addressed index of values by hash: linear probing in a table kept at most half full,
/// each slot holding the tag of the entry's hash and the value. The index keeps no keys: a
/// look-up passes a test that tells whether a value is the one sought, and the tag settles
/// nearly every other slot without it. The slot where an entry's probing starts is chosen by its
/// tag alone, so the table grows without hashing anything again. EMPTY is a value no entry has.
template <typename Value, Value EMPTY, template <typename> class Allocator = std::allocator>
class HashIndex {
 public:
  /// One place of the table.
  struct Slot {
    std::uint32_t tag = 0;
    Value value = EMPTY;
  };

  /// An index with room for expected entries.
  explicit HashIndex(std::size_t expected = 0) { rebuild(slotsFor(expected)); }

  /// How many entries it holds.
  std::size_t size() const { return count_; }
  /// It holds none.
  bool empty() const { return count_ == 0; }

  /// The value of the entry of that hash that matches(value) accepts; EMPTY when none does.
  template <typename Matches>
  Value find(std::uint64_t hash, Matches matches) const {
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.value == EMPTY) return EMPTY;
      if (slot.tag == tag && matches(slot.value)) return slot.value;
    }
  }

  /// The slot where the search for a hash starts, to be prefetched ahead of find.
  const Slot* firstSlot(std::uint64_t hash) const { return &slots_[tagOf(hash) & mask_]; }

  /// Makes room for count entries in all, so that inserting up to that many cannot fail;
  /// never shrinks, which a rollback that puts entries back relies on.
  void reserve(std::size_t count) {
    if (count * 2 > slots_.size()) rebuild(slotsFor(count));
  }

  /// The entry of that hash that matches(value) accepts, as find gives it; when there is none,
  /// adds value as one, in the slot where the search ended, and answers EMPTY.
  template <typename Matches>
  Value findOrInsert(std::uint64_t hash, Value value, Matches matches) {
    reserve(count_ + 1);
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.value == EMPTY) {
        slot = Slot{tag, value};
        ++count_;
        return EMPTY;
      }
      if (slot.tag == tag && matches(slot.value)) return slot.value;
    }
  }

  /// Adds an entry where reserve made room for it: cannot fail.
  void insertWithinRoom(std::uint64_t hash, Value value) noexcept {
    place(Slot{tagOf(hash), value});
    ++count_;
  }

  /// Takes out the entry of that hash and value; false when there is none. Allocates nothing:
  /// the entries after it in its run move back into the gap, so no slot is left marked.
  bool erase(std::uint64_t hash, Value value) noexcept {
    const std::uint32_t tag = tagOf(hash);
    std::size_t gap = tag & mask_;
    for (;; gap = (gap + 1) & mask_) {
      if (slots_[gap].value == EMPTY) return false;
      if (slots_[gap].value == value) break;
    }
    for (std::size_t next = (gap + 1) & mask_; slots_[next].value != EMPTY;
         next = (next + 1) & mask_) {
      const std::size_t home = slots_[next].tag & mask_;
      // An entry may fill the gap when the gap lies on its way from its home to where it is.
      const bool passesGap = ((next - home) & mask_) >= ((next - gap) & mask_);
      if (passesGap) {
        slots_[gap] = slots_[next];
        gap = next;
      }
    }
    slots_[gap] = Slot{};
    --count_;
    return true;
  }

  /// Takes out every entry and sizes the table for expected ones, in the memory it has when
  /// that is enough: for an index used again and again for lists of any size.
  void reset(std::size_t expected) {
    slots_.assign(slotsFor(expected), Slot{});
    mask_ = slots_.size() - 1;
    count_ = 0;
  }

  /// Calls visit with every value, in the table's order.
  template <typename Visit>
  void forEach(Visit visit) const {
    for (const Slot& slot : slots_) {
      if (slot.value != EMPTY) visit(slot.value);
    }
  }

  /// The bytes the table takes.
  std::size_t bytes() const { return slots_.capacity() * sizeof(Slot); }

 private:
  static std::size_t slotsFor(std::size_t count) {
    std::size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    return slots;
  }

  void place(Slot slot) noexcept {
    std::size_t i = slot.tag & mask_;
    while (slots_[i].value != EMPTY) i = (i + 1) & mask_;
    slots_[i] = slot;
  }

  void rebuild(std::size_t size) {
    Slots old(size);
    old.swap(slots_);
    mask_ = size - 1;
    for (const Slot& slot : old) {
      if (slot.value != EMPTY) place(slot);
    }
  }

  using Slots = std::vector<Slot, Allocator<Slot>>;
  Slots slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

/// The value no id has: ids are places in a list, which never hold 2^32 - 1 entries.
inline constexpr std::uint32_t NO_ID = UINT32_MAX;

/// The index of a list of named entries by their names' hashes: each entry by its place.
using IdIndex = HashIndex<std::uint32_t, NO_ID>;

}  // namespace Zorbel
