// The importers' index of their lists by name (the 3DS materials, the DXF
// layers): open addressing with linear probing over list positions.
#ifndef VISTREL_NAME_INDEX_H
#define VISTREL_NAME_INDEX_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// Hashing for the importers' indexes of names. Keyed per reader, so that no
// file can hold names that all fall into one run of slots.
uint64_t name_hash(const char* s, uint64_t key);
uint64_t new_hash_key(const void* reader);

// An importer's index of its list by name: open addressing over list
// positions, kept at most half full so that probes stay short. It answers
// the first entry of a name; `name_of(pos)` gives the name of entry pos.
struct NameIndex {
    int32_t* slots = nullptr; // a list position, or -1 for a free slot
    size_t nslots = 0;
    size_t used = 0;
    const size_t first_slots;
    const uint64_t key;

    NameIndex(size_t first, const void* reader) : first_slots(first), key(new_hash_key(reader)) {}
    ~NameIndex() { free(slots); }
    NameIndex(const NameIndex&) = delete;
    NameIndex& operator=(const NameIndex&) = delete;

    // The position of the first entry named `name`, or -1.
    template <class NameOf> int32_t find(const char* name, NameOf name_of) const
    {
        if (nslots == 0) return -1;
        const size_t mask = nslots - 1;
        for (size_t i = name_hash(name, key) & mask;; i = (i + 1) & mask) {
            const int32_t pos = slots[i];
            if (pos < 0 || strcmp(name_of(pos), name) == 0) return pos;
        }
    }

    // Indexes entry pos unless an earlier entry holds its name; false when
    // memory ran out.
    template <class NameOf> bool insert(int32_t pos, NameOf name_of)
    {
        if (find(name_of(pos), name_of) >= 0) return true;
        if (used >= nslots / 2) {
            const size_t grown_slots = nslots ? 2 * nslots : first_slots;
            if (grown_slots > SIZE_MAX / sizeof(int32_t)) return false;
            int32_t* grown = static_cast<int32_t*>(malloc(grown_slots * sizeof(int32_t)));
            if (!grown) return false;
            memset(grown, 0xff, grown_slots * sizeof(int32_t));
            int32_t* const old = slots;
            const size_t nold = nslots;
            slots = grown;
            nslots = grown_slots;
            for (size_t i = 0; i < nold; i++)
                if (old[i] >= 0) place(old[i], name_of(old[i]));
            free(old);
        }
        place(pos, name_of(pos));
        used++;
        return true;
    }

  private:
    void place(int32_t pos, const char* name)
    {
        size_t j = name_hash(name, key) & (nslots - 1);
        while (slots[j] >= 0)
            j = (j + 1) & (nslots - 1);
        slots[j] = pos;
    }
};

#endif
