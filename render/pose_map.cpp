/*
 * An open-addressed map from key to skeleton pointer with linear probing in a power-of-two table.
 * The table is kept at most half full. reserve grows it and rehashes, and put inserts only into
 * room already reserved.
 */
#include "render/context.h"

namespace {
// Multiplies by an odd constant, takes the bits from 32 up and masks them to the capacity, which
// must be a power of two.
uint64_t slotOf(uint64_t key, uint64_t capacity) { return (key * 0x9E3779B97F4A7C15ull) >> 32 & (capacity - 1); }
}  // namespace

Status PoseMap::reserve(Allocator a, uint64_t n) {
    uint64_t want = 8;
    while (want < 2 * (count + n)) want *= 2;
    // Never shrinks.
    if (want <= capacity) return {};
    auto* fresh = static_cast<Entry*>(a.alloc(want * sizeof(Entry), alignof(Entry)));
    if (fresh == nullptr) return std::unexpected(Error::OutOfMemory);
    for (uint64_t i = 0; i < want; ++i) fresh[i] = {kEmptyKey, nullptr};
    Entry* old = entries;
    const uint64_t old_capacity = capacity;
    entries = fresh;
    capacity = want;
    // put rebuilds count as it reinserts the old keys.
    count = 0;
    allocator = a;
    for (uint64_t i = 0; i < old_capacity; ++i)
        if (old[i].key != kEmptyKey) put(old[i].key, old[i].value);
    return {};
}

void PoseMap::put(uint64_t key, Skeleton* value) {
    if (capacity == 0 || key == kEmptyKey) return;
    for (uint64_t i = slotOf(key, capacity);; i = (i + 1) & (capacity - 1)) {
        if (entries[i].key == key) {
            entries[i].value = value;
            return;
        }
        if (entries[i].key == kEmptyKey) {
            // Refusing inserts past half full keeps an empty slot in the table, so every probe
            // loop ends.
            if (2 * (count + 1) > capacity) return;  // no room was reserved
            entries[i] = {key, value};
            ++count;
            return;
        }
    }
}

Skeleton* PoseMap::get(uint64_t key) const {
    if (capacity == 0 || count == 0) return nullptr;
    for (uint64_t i = slotOf(key, capacity);; i = (i + 1) & (capacity - 1)) {
        if (entries[i].key == key) return entries[i].value;
        if (entries[i].key == kEmptyKey) return nullptr;
    }
}
