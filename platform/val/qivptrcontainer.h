// An ordered sequence of object pointers with an ownership flag. An owning
// container (flag 1) deletes every non-null element, first to last, when it
// is destroyed; any other flag leaves the elements to someone else.
//
// `Sequence` is the storage: std::vector<T*> or QIVPrioritySet<T*>, anything
// with value_type, push_back, size, operator[] and begin/end.
#ifndef QIV_VAL_QIVPTRCONTAINER_H
#define QIV_VAL_QIVPTRCONTAINER_H

#include <cstddef>
#include <type_traits>

template <typename Sequence>
class QIVPtrContainer {
public:
    using value_type = typename Sequence::value_type;
    using const_iterator = typename Sequence::const_iterator;
    static_assert(std::is_pointer<value_type>::value, "QIVPtrContainer holds pointers");

    explicit QIVPtrContainer(unsigned long owner = 1) : m_owner(owner) {}
    virtual ~QIVPtrContainer() {
        if (m_owner != 1) return;
        for (value_type element : m_elements) delete element;
    }
    QIVPtrContainer(const QIVPtrContainer&) = delete;
    QIVPtrContainer& operator=(const QIVPtrContainer&) = delete;

    // Appends; an owning container owns `element` once this returns. When it
    // throws (no memory) the element stays the caller's.
    void push_back(value_type element) { m_elements.push_back(element); }

    std::size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.size() == 0; }
    value_type operator[](std::size_t i) const { return m_elements[i]; }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

private:
    Sequence m_elements;
    unsigned long m_owner;
};

#endif
