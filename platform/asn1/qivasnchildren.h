// The member list of a constructed type, in encoding order.
//
// A structure's members are its own sub-objects, at most a few kilobytes
// from the list: up to kInline of them are held in place as 16-bit
// distances from the list (in units of an object's alignment), so that the
// list of each of the many small structures a message decodes takes the
// room of two pointers and no allocation. A member that is not so near
// (most elements a collection allocates), or one more than kInline, moves
// the list to one heap block of pointers, which a collection about to read
// its elements can size for all of them at once (reserve).
#ifndef QIV_ASN1_QIVASNCHILDREN_H
#define QIV_ASN1_QIVASNCHILDREN_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

class QIVASNObject;

class QIVASNChildren {
public:
    typedef QIVASNObject* value_type;

    // Walks the members in order; dereferencing gives the member's address.
    class const_iterator {
    public:
        typedef std::input_iterator_tag iterator_category;
        typedef QIVASNObject* value_type;
        typedef std::ptrdiff_t difference_type;
        typedef QIVASNObject* const* pointer;
        typedef QIVASNObject* reference;

        const_iterator(const QIVASNChildren* list, std::size_t index) : m_list(list), m_index(index) {}
        QIVASNObject* operator*() const { return (*m_list)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const QIVASNChildren* m_list;
        std::size_t m_index;
    };

    QIVASNChildren() = default;
    QIVASNChildren(const QIVASNChildren&) = delete;
    QIVASNChildren& operator=(const QIVASNChildren&) = delete;
    ~QIVASNChildren() { release(); }

    std::size_t size() const { return onHeap() ? block()->size : m_count; }
    bool empty() const { return size() == 0; }
    QIVASNObject* operator[](std::size_t i) const {
        if (onHeap()) return block()->items()[i];
        return reinterpret_cast<QIVASNObject*>(reinterpret_cast<std::uintptr_t>(this) +
                                               static_cast<std::intptr_t>(distance(i)) * kUnit);
    }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Throws std::bad_alloc when the list cannot grow.
    void push_back(QIVASNObject* item);
    // Room for `count` members in all. Throws std::bad_alloc.
    void reserve(std::size_t count);
    void erase(std::size_t index);
    // Forgets every member and gives back the list's heap block.
    void clear() { release(); }

private:
    static constexpr std::size_t kInline = 7;
    static constexpr unsigned char kOnHeap = 0xff;
    // Every object of the model is aligned at least so (it starts with a
    // virtual table pointer), and so is the list.
    static constexpr std::intptr_t kUnit = alignof(void*);

    // The heap form: this header, then `capacity` member pointers.
    struct Block {
        std::size_t size;
        std::size_t capacity;
        QIVASNObject** items() { return reinterpret_cast<QIVASNObject**>(this + 1); }
    };

    bool onHeap() const { return m_count == kOnHeap; }
    Block* block() const {
        Block* b;
        std::memcpy(&b, m_raw, sizeof b);
        return b;
    }
    std::int16_t distance(std::size_t i) const {
        std::int16_t d;
        std::memcpy(&d, m_raw + 2 * i, sizeof d);
        return d;
    }
    // The distance of `item` from the list, when it fits in place.
    bool distanceOf(const QIVASNObject* item, std::int16_t& distance) const;
    // Moves the members into a heap block of `capacity` pointers.
    void toHeap(std::size_t capacity);
    void release();

    // In place: kInline distances of 16 bits; on the heap: the block's address.
    alignas(Block*) unsigned char m_raw[2 * kInline];
    unsigned char m_count = 0;  // members in place, or kOnHeap
};

#endif
