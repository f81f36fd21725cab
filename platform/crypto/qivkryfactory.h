// Algorithm factories: which OpenSSL context (provider) an operation runs in.
// Every QIVKRYUtility operation takes a factory pointer; null means the
// library's own software context. An environment holds a composite factory
// and attaches providers to it by kind.
#ifndef QIV_CRYPTO_QIVKRYFACTORY_H
#define QIV_CRYPTO_QIVKRYFACTORY_H

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/sys/qivbuffer.h"
#include "platform/sys/qivstring.h"

class QIVKRYSoftwareContext;

class QIVKRYAlgorithmFactory {
public:
    virtual ~QIVKRYAlgorithmFactory() = default;

    // The context software operations use under this factory, or null for a
    // provider without one of its own (a token slot).
    virtual const QIVKRYSoftwareContext* softwareContext() const = 0;

    // The context an operation given `factory` runs in: the factory's own, or
    // the library's when the factory is null or has none.
    static const QIVKRYSoftwareContext& contextOf(const QIVKRYAlgorithmFactory* factory);

protected:
    QIVKRYAlgorithmFactory() = default;
    QIVKRYAlgorithmFactory(const QIVKRYAlgorithmFactory&) = default;
    QIVKRYAlgorithmFactory& operator=(const QIVKRYAlgorithmFactory&) = default;
};

// A provider backed by one OpenSSL context of the library.
class QIVKRYSoftwareAlgorithmFactory : public QIVKRYAlgorithmFactory {
public:
    // `nonBlind` is recorded for callers that ask; RSA blinding stays on.
    QIVKRYSoftwareAlgorithmFactory(std::shared_ptr<const QIVKRYSoftwareContext> context, bool nonBlind);
    const QIVKRYSoftwareContext* softwareContext() const override { return m_context.get(); }
    bool isNonBlind() const { return m_nonBlind; }

private:
    std::shared_ptr<const QIVKRYSoftwareContext> m_context;
    bool m_nonBlind;
};

// Descriptors of the provider kinds, built on the stack for one attachment.
struct QIVKRYAttachInfo {
    class SOFTWARE {
    public:
        explicit SOFTWARE(bool nonBlind = false) : m_nonBlind(nonBlind) {}
        bool isNonBlind() const { return m_nonBlind; }

    private:
        bool m_nonBlind;
    };
    // Hardware accelerators; none is present on the supported systems.
    class RAINBOW {};
    class NCIPHER {};
    class ZUL {
    public:
        ZUL(bool fips, bool nonBlind) : m_fips(fips), m_nonBlind(nonBlind) {}
        bool isFips() const { return m_fips; }
        bool isNonBlind() const { return m_nonBlind; }

    private:
        bool m_fips;
        bool m_nonBlind;
    };
    // One slot of a PKCS#11 library. The password is kept in a wiped buffer.
    class PKCS11 {
    public:
        PKCS11(QIVString libraryPath, unsigned long slotId, QIVBuffer password);
        void setSlotId(unsigned long slotId) { m_slotId = slotId; }
        const QIVString& getLibraryPath() const { return m_libraryPath; }
        unsigned long getSlotId() const { return m_slotId; }
        const QIVBuffer& getPassword() const { return m_password; }

    private:
        QIVString m_libraryPath;
        unsigned long m_slotId;
        QIVBuffer m_password;
    };
};

// An ordered set of attached providers. Software operations run in the
// context of the first attached provider that has one (the library's own when
// none has). Not locked: attach before the factory is shared between threads.
class QIVKRYCompositeAlgorithmFactory : public QIVKRYAlgorithmFactory {
public:
    QIVKRYCompositeAlgorithmFactory() = default;
    ~QIVKRYCompositeAlgorithmFactory() override;
    QIVKRYCompositeAlgorithmFactory(const QIVKRYCompositeAlgorithmFactory&) = delete;
    QIVKRYCompositeAlgorithmFactory& operator=(const QIVKRYCompositeAlgorithmFactory&) = delete;

    // Each attaches one provider and returns it (owned by this factory), or
    // throws QIVException and attaches nothing.
    QIVKRYAlgorithmFactory* attachImpl(const QIVKRYAttachInfo::SOFTWARE& info);
    // Always throws (QIVKRY_E_UNAVAILABLE): the accelerator is not present.
    QIVKRYAlgorithmFactory* attachImpl(const QIVKRYAttachInfo::RAINBOW& info);
    QIVKRYAlgorithmFactory* attachImpl(const QIVKRYAttachInfo::NCIPHER& info);
    // A second software context, separate from the library's own; in FIPS
    // mode OpenSSL's FIPS provider, which throws when it is not installed.
    QIVKRYAlgorithmFactory* attachImpl(const QIVKRYAttachInfo::ZUL& info);
    // A token slot whose keys are used through the token. Defined by the
    // PKCS#11 family (qivpkcs11attach.cpp), which builds the slot provider.
    QIVKRYAlgorithmFactory* attachImpl(const QIVKRYAttachInfo::PKCS11& info);

    // Adds a provider built elsewhere (the PKCS#11 layer's slot provider).
    QIVKRYAlgorithmFactory* attach(std::unique_ptr<QIVKRYAlgorithmFactory> provider);
    std::size_t getAttachedCount() const { return m_attached.size(); }
    const QIVKRYAlgorithmFactory* getAttached(std::size_t index) const;

    const QIVKRYSoftwareContext* softwareContext() const override { return m_software; }

private:
    std::vector<std::unique_ptr<QIVKRYAlgorithmFactory>> m_attached;
    const QIVKRYSoftwareContext* m_software = nullptr;
};

#endif
