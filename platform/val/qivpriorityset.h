// A set that keeps its elements in the order they were added, which is their
// priority: the first added is consulted first. An element that the set
// already holds (by `Equal`) is not added again.
#ifndef QIV_VAL_QIVPRIORITYSET_H
#define QIV_VAL_QIVPRIORITYSET_H

#include <cstddef>
#include <functional>
#include <vector>

template <typename T, typename Equal = std::equal_to<T>>
class QIVPrioritySet {
public:
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    // True when the element was added, false when the set held it already.
    bool insert(const T& element) {
        if (contains(element)) return false;
        m_elements.push_back(element);
        return true;
    }
    // The sequence form of insert, so that the set can be a container's storage.
    void push_back(const T& element) { insert(element); }

    bool contains(const T& element) const {
        for (const T& e : m_elements)
            if (Equal()(e, element)) return true;
        return false;
    }
    std::size_t size() const { return m_elements.size(); }
    bool empty() const { return m_elements.empty(); }
    const T& operator[](std::size_t i) const { return m_elements[i]; }
    const_iterator begin() const { return m_elements.begin(); }
    const_iterator end() const { return m_elements.end(); }

private:
    std::vector<T> m_elements;
};

#endif
