// The member list of a constructed type: pointers in encoding order, held
// in place for the few members most structures have, so that building one
// of the many small structures of a message allocates nothing for its list.
#ifndef QIV_ASN1_QIVASNCHILDREN_H
#define QIV_ASN1_QIVASNCHILDREN_H

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

class QIVASNObject;

class QIVASNChildren {
public:
    typedef QIVASNObject* value_type;
    typedef QIVASNObject** iterator;
    typedef QIVASNObject* const* const_iterator;

    QIVASNChildren() = default;
    QIVASNChildren(const QIVASNChildren&) = delete;
    QIVASNChildren& operator=(const QIVASNChildren&) = delete;
    ~QIVASNChildren() {
        if (m_items != m_inline) std::free(m_items);
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    QIVASNObject* operator[](std::size_t i) const { return m_items[i]; }
    iterator begin() { return m_items; }
    iterator end() { return m_items + m_size; }
    const_iterator begin() const { return m_items; }
    const_iterator end() const { return m_items + m_size; }

    // Throws std::bad_alloc when the list cannot grow.
    void push_back(QIVASNObject* item) {
        if (m_size == m_capacity) grow();
        m_items[m_size++] = item;
    }
    void erase(iterator at) {
        std::memmove(at, at + 1, static_cast<std::size_t>(end() - (at + 1)) * sizeof(QIVASNObject*));
        --m_size;
    }
    void clear() { m_size = 0; }

private:
    static constexpr std::size_t kInline = 6;

    void grow() {
        if (m_capacity > std::numeric_limits<std::size_t>::max() / (2 * sizeof(QIVASNObject*))) throw std::bad_alloc();
        const std::size_t capacity = m_capacity * 2;
        void* grown = std::malloc(capacity * sizeof(QIVASNObject*));
        if (grown == nullptr) throw std::bad_alloc();
        std::memcpy(grown, m_items, m_size * sizeof(QIVASNObject*));
        if (m_items != m_inline) std::free(m_items);
        m_items = static_cast<QIVASNObject**>(grown);
        m_capacity = capacity;
    }

    QIVASNObject* m_inline[kInline];
    QIVASNObject** m_items = m_inline;
    std::size_t m_size = 0;
    std::size_t m_capacity = kInline;
};

#endif
