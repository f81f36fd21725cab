/*
 * Keeps members as 16-bit distances from the list's own address while they are few and near, and
 * as a heap block of pointers otherwise. m_count tells which form m_raw holds, and once on the
 * heap the list stays there until release() empties it. Members are only pointed at: erasing or
 * releasing destroys none of them.
 */
#include "platform/asn1/qivasnchildren.h"

#include <cstdlib>
#include <limits>
#include <new>

static_assert(sizeof(QIVASNChildren) == 2 * sizeof(void*), "the list takes two pointers' room");

bool QIVASNChildren::distanceOf(const QIVASNObject* item, std::int16_t& distance) const {
    const std::intptr_t bytes =
        static_cast<std::intptr_t>(reinterpret_cast<std::uintptr_t>(item) - reinterpret_cast<std::uintptr_t>(this));
    if (bytes % kUnit != 0) return false;
    const std::intptr_t units = bytes / kUnit;
    // With 8-byte units this reaches from 262144 bytes before the list to 262136 after it.
    if (units < std::numeric_limits<std::int16_t>::min() || units > std::numeric_limits<std::int16_t>::max())
        return false;
    distance = static_cast<std::int16_t>(units);
    return true;
}

void QIVASNChildren::toHeap(std::size_t capacity) {
    const std::size_t count = size();
    if (capacity < count) capacity = count;
    if (capacity > (std::numeric_limits<std::size_t>::max() - sizeof(Block)) / sizeof(QIVASNObject*))
        throw std::bad_alloc();
    const std::size_t bytes = sizeof(Block) + capacity * sizeof(QIVASNObject*);
    Block* grown;
    if (onHeap()) {
        // The pointers move with the block; realloc may not copy them at all.
        grown = static_cast<Block*>(std::realloc(block(), bytes));
        // A failed realloc leaves the old block allocated and m_raw still pointing to it, so the
        // list is unchanged.
        if (grown == nullptr) throw std::bad_alloc();
    } else {
        grown = static_cast<Block*>(std::malloc(bytes));
        if (grown == nullptr) throw std::bad_alloc();
        // Must run before m_raw and m_count change, since operator[] decodes the distances from
        // them.
        for (std::size_t i = 0; i < count; ++i) grown->items()[i] = (*this)[i];
        grown->size = count;
    }
    grown->capacity = capacity;
    std::memcpy(m_raw, &grown, sizeof grown);
    m_count = kOnHeap;
}

void QIVASNChildren::push_back(QIVASNObject* item) {
    if (!onHeap()) {
        std::int16_t d;
        if (m_count < kInline && distanceOf(item, d)) {
            std::memcpy(m_raw + 2 * m_count, &d, sizeof d);
            ++m_count;
            return;
        }
        // A far first member gives capacity 4; an eighth member gives 14.
        toHeap(m_count < 2 ? 4 : 2 * m_count);
    }
    Block* b = block();
    if (b->size == b->capacity) {
        if (b->capacity > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
        toHeap(2 * b->capacity);
        b = block();
    }
    b->items()[b->size++] = item;
}

void QIVASNChildren::reserve(std::size_t count) {
    if (onHeap() ? count > block()->capacity : count > kInline) toHeap(count);
}

void QIVASNChildren::erase(std::size_t index) {
    const std::size_t count = size();
    if (index >= count) return;
    if (onHeap()) {
        Block* b = block();
        std::memmove(b->items() + index, b->items() + index + 1, (count - index - 1) * sizeof(QIVASNObject*));
        --b->size;
        return;
    }
    // Distances count from the list, not from their slot, so they stay right when shifted.
    std::memmove(m_raw + 2 * index, m_raw + 2 * (index + 1), 2 * (count - index - 1));
    --m_count;
}

void QIVASNChildren::release() {
    if (onHeap()) std::free(block());
    // Back to the empty in-place form, so a second release frees nothing and the list can be
    // refilled.
    m_count = 0;
}
