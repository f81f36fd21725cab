// A vector of trivially copyable values that holds up to N of them in
// place: the arcs and octets of an object identifier, of which every
// message decodes dozens, and the lengths a write measures fit without an
// allocation each.
#ifndef QIV_ASN1_QIVASNINLINE_H
#define QIV_ASN1_QIVASNINLINE_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

template <typename T, std::size_t N>
class QIVASNInlineVector {
    static_assert(std::is_trivially_copyable<T>::value, "values are copied as bytes");

public:
    QIVASNInlineVector() = default;
    QIVASNInlineVector(const QIVASNInlineVector& other) { assign(other.begin(), other.end()); }
    QIVASNInlineVector& operator=(const QIVASNInlineVector& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    ~QIVASNInlineVector() = default;

    const T* data() const { return m_heap ? m_heap.get() : m_inline; }
    T* data() { return m_heap ? m_heap.get() : m_inline; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& operator[](std::size_t i) { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + m_size; }

    void clear() { m_size = 0; }
    // Room for `count` values; what is held stays. Throws std::bad_alloc.
    void reserve(std::size_t count) {
        if (count <= capacity()) return;
        std::unique_ptr<T[]> grown(new T[count]);
        if (m_size != 0) std::memcpy(grown.get(), data(), m_size * sizeof(T));
        m_heap = std::move(grown);
        m_capacity = count;
    }
    void push_back(T value) {
        if (m_size == capacity()) reserve(capacity() * 2);
        data()[m_size++] = value;
    }
    // Shortens to `count` values, or lengthens with zero values.
    void resize(std::size_t count) {
        if (count > m_size) {
            reserve(count);
            std::memset(data() + m_size, 0, (count - m_size) * sizeof(T));
        }
        m_size = count;
    }
    void assign(const T* first, const T* last) {
        const std::size_t count = static_cast<std::size_t>(last - first);
        if (count > capacity()) {
            m_size = 0;
            reserve(count);
        }
        if (count != 0) std::memmove(data(), first, count * sizeof(T));
        m_size = count;
    }
    bool operator==(const QIVASNInlineVector& other) const {
        return m_size == other.m_size && (m_size == 0 || std::memcmp(data(), other.data(), m_size * sizeof(T)) == 0);
    }
    bool operator!=(const QIVASNInlineVector& other) const { return !(*this == other); }
    bool operator<(const QIVASNInlineVector& other) const {
        return std::lexicographical_compare(begin(), end(), other.begin(), other.end());
    }

private:
    std::size_t capacity() const { return m_heap ? m_capacity : N; }

    T m_inline[N];
    std::unique_ptr<T[]> m_heap;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

#endif
