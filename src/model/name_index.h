// The importers' index of their lists by name (the 3DS materials, the DXF
// layers and blocks): open addressing with linear probing over list
// positions.
#ifndef VISTREL_NAME_INDEX_H
#define VISTREL_NAME_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vistrel {

// Hashing for the importers' indexes of names. Keyed per reader, so that no
// file can hold names that all fall into one run of slots. The folded hash
// takes ASCII capitals as their small letters, so that names equal but for
// letter case hash alike.
uint64_t name_hash(const char* s, uint64_t key);
uint64_t folded_name_hash(const char* s, uint64_t key);
uint64_t new_hash_key(const void* reader);

// Whether two names are the same but for ASCII letter case (bytes above 127
// compared as they are, whatever the locale).
bool same_folded_name(const char* a, const char* b);

// An importer's index of its list by name: open addressing over list
// positions, kept at most half full so that probes stay short. It answers
// the first entry of a name; `name_of(pos)` gives the name of entry pos.
// Each slot keeps its name's hash beside the position, so that a probe
// compares names only where the hashes agree, and growing rehashes nothing:
// the names lie in the entries, one cache miss away each. With `folded`,
// names that differ only in ASCII letter case are one name (DXF's symbol
// names), and the first entry of any spelling answers.
template <bool folded> struct BasicNameIndex {
    struct Slot {
        int32_t pos;   // a list position, or -1 for a free slot
        uint32_t hash; // the low bits of the name's hash, which also pick its slot
    };
    Slot* slots = nullptr;
    size_t nslots = 0;
    size_t used = 0;
    const size_t first_slots;
    const uint64_t key;

    BasicNameIndex(size_t first, const void* reader) : first_slots(first), key(new_hash_key(reader)) {}
    ~BasicNameIndex() { free(slots); }
    // Forgets every entry and frees the slots; the index grows again from
    // its first size.
    void clear()
    {
        free(slots);
        slots = nullptr;
        nslots = used = 0;
    }
    BasicNameIndex(const BasicNameIndex&) = delete;
    BasicNameIndex& operator=(const BasicNameIndex&) = delete;

    // The position of the first entry named `name`, or -1.
    template <class NameOf> int32_t find(const char* name, NameOf name_of) const
    {
        return find_hashed(name, hash_of(name), name_of);
    }

    // Indexes entry pos unless an earlier entry holds its name; false when
    // memory ran out.
    template <class NameOf> bool insert(int32_t pos, NameOf name_of)
    {
        const char* name = name_of(pos);
        const uint32_t h = hash_of(name);
        if (find_hashed(name, h, name_of) >= 0) return true;
        if (used >= nslots / 2) {
            // Positions are int32, so the slots never outgrow what 32 bits of
            // hash can pick.
            const size_t grown_slots = nslots ? 2 * nslots : first_slots;
            if (uint64_t(grown_slots) > (uint64_t(1) << 32) || grown_slots > SIZE_MAX / sizeof(Slot)) return false;
            Slot* grown = static_cast<Slot*>(malloc(grown_slots * sizeof(Slot)));
            if (!grown) return false;
            for (size_t i = 0; i < grown_slots; i++)
                grown[i] = {-1, 0};
            Slot* const old = slots;
            const size_t nold = nslots;
            slots = grown;
            nslots = grown_slots;
            for (size_t i = 0; i < nold; i++)
                if (old[i].pos >= 0) place(old[i]);
            free(old);
        }
        place({pos, h});
        used++;
        return true;
    }

  private:
    uint32_t hash_of(const char* name) const
    {
        return static_cast<uint32_t>(folded ? folded_name_hash(name, key) : name_hash(name, key));
    }
    static bool same(const char* a, const char* b) { return folded ? same_folded_name(a, b) : strcmp(a, b) == 0; }

    template <class NameOf> int32_t find_hashed(const char* name, uint32_t h, NameOf name_of) const
    {
        if (nslots == 0) return -1;
        const size_t mask = nslots - 1;
        for (size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot s = slots[i];
            if (s.pos < 0 || (s.hash == h && same(name_of(s.pos), name))) return s.pos;
        }
    }

    void place(Slot s)
    {
        size_t j = s.hash & (nslots - 1);
        while (slots[j].pos >= 0)
            j = (j + 1) & (nslots - 1);
        slots[j] = s;
    }
};

// Names compared byte for byte: 3DS materials, the writers' names.
using NameIndex = BasicNameIndex<false>;
// Names compared without regard to ASCII letter case: DXF layers and blocks.
using FoldedNameIndex = BasicNameIndex<true>;

} // namespace vistrel

#endif
