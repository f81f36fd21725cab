/*
 * Decides which OpenSSL context an operation runs in. A composite owns the providers given to
 * attach, and the attachImpl overloads here either build a software provider for it or throw
 * before anything is added. attach also records one context pointer, which softwareContext()
 * returns and contextOf resolves, falling back to the library's context on null.
 */
#include "platform/crypto/qivkryfactory.h"

#include <utility>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryerror.h"
#include "platform/sys/qivexception.h"

const QIVKRYSoftwareContext& QIVKRYAlgorithmFactory::contextOf(const QIVKRYAlgorithmFactory* factory) {
    const QIVKRYSoftwareContext* context = factory != nullptr ? factory->softwareContext() : nullptr;
    return context != nullptr ? *context : QIVKRYSoftwareContext::standardRef();
}

QIVKRYSoftwareAlgorithmFactory::QIVKRYSoftwareAlgorithmFactory(
    std::shared_ptr<const QIVKRYSoftwareContext> context, bool nonBlind)
    : m_context(std::move(context)), m_nonBlind(nonBlind) {}

QIVKRYAttachInfo::PKCS11::PKCS11(QIVString libraryPath, unsigned long slotId, QIVBuffer password)
    : m_libraryPath(std::move(libraryPath)), m_slotId(slotId), m_password(true) {
    m_password = std::move(password);
}

QIVKRYCompositeAlgorithmFactory::~QIVKRYCompositeAlgorithmFactory() = default;

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attach(std::unique_ptr<QIVKRYAlgorithmFactory> provider) {
    if (!provider) QIV_THROW(QIVKRY_E_ARGUMENT, "no provider to attach");
    m_attached.reserve(m_attached.size() + 1);  // so that push_back cannot fail after the check
    // Taken before the move, which leaves provider null. It stays good when the vector grows,
    // because growth moves the unique_ptrs and not the factories they own.
    QIVKRYAlgorithmFactory* added = provider.get();
    m_attached.push_back(std::move(provider));
    // A provider without a context leaves this null for a later one to fill: attaching a token
    // slot, then SOFTWARE, then ZUL settles on the context of SOFTWARE. The raw pointer holds
    // because m_attached owns the provider and nothing here removes it.
    if (m_software == nullptr) m_software = added->softwareContext();
    return added;
}

const QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::getAttached(std::size_t index) const {
    return index < m_attached.size() ? m_attached[index].get() : nullptr;
}

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::SOFTWARE& info) {
    return attach(std::make_unique<QIVKRYSoftwareAlgorithmFactory>(QIVKRYSoftwareContext::standard(),
                                                                   info.isNonBlind()));
}

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::RAINBOW&) {
    QIV_THROW(QIVKRY_E_UNAVAILABLE, "Rainbow accelerator not available");
}

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::NCIPHER&) {
    QIV_THROW(QIVKRY_E_UNAVAILABLE, "nCipher accelerator not available");
}

QIVKRYAlgorithmFactory* QIVKRYCompositeAlgorithmFactory::attachImpl(const QIVKRYAttachInfo::ZUL& info) {
    // Obtained before attach runs, so a throw from here leaves the attached list as it was.
    std::shared_ptr<const QIVKRYSoftwareContext> context =
        info.isFips() ? QIVKRYSoftwareContext::fips() : QIVKRYSoftwareContext::separate();
    return attach(std::make_unique<QIVKRYSoftwareAlgorithmFactory>(std::move(context), info.isNonBlind()));
}
