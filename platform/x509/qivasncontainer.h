// Owning lists of ASN.1 objects: an object added passes into the
// container's ownership and is deleted with it, in insertion order.
#ifndef QIV_X509_QIVASNCONTAINER_H
#define QIV_X509_QIVASNCONTAINER_H

#include <cstddef>
#include <vector>

#include "platform/asn1/qivasnobject.h"

class QIVASNx509Certificate;
class QIVASNCertificateList;

class QIVASNObjectContainer {
public:
    QIVASNObjectContainer() = default;
    virtual ~QIVASNObjectContainer();
    QIVASNObjectContainer(const QIVASNObjectContainer&) = delete;
    QIVASNObjectContainer& operator=(const QIVASNObjectContainer&) = delete;

    // Takes ownership of `object` (null is ignored), even when growing the
    // list throws: the object is deleted before the exception leaves.
    void push_back(QIVASNObject* object);
    std::size_t size() const { return m_objects.size(); }
    bool empty() const { return m_objects.empty(); }
    // The object at `index`, or null past the end; it stays the container's.
    QIVASNObject* get(std::size_t index) const { return index < m_objects.size() ? m_objects[index] : nullptr; }
    // Deletes every object.
    void clear();

private:
    std::vector<QIVASNObject*> m_objects;
};

class QIVASNCertificateContainer : public QIVASNObjectContainer {
public:
    void push_back(QIVASNx509Certificate* certificate);
    QIVASNx509Certificate* get(std::size_t index) const;
};

class QIVASNCRLContainer : public QIVASNObjectContainer {
public:
    void push_back(QIVASNCertificateList* crl);
    QIVASNCertificateList* get(std::size_t index) const;
};

#endif
