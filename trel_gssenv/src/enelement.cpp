// The environment record: its default provider.
#include "trel_gssenv/src/enelement.h"

#include <memory>

ccElement::ccElement()
    : ccSignerCertCallback{nullptr, nullptr, nullptr, nullptr},
      ccAlgorithmFactory(nullptr),
      ccCred(nullptr),
      ccServices(nullptr) {
    // attachImpl may throw, and ~ccElement does not run for an unfinished object, so the
    // unique_ptr holds the factory until the attach has succeeded.
    auto factory = std::make_unique<QIVKRYCompositeAlgorithmFactory>();
    factory->attachImpl(QIVKRYAttachInfo::SOFTWARE(false));
    ccAlgorithmFactory = factory.release();
}

ccElement::~ccElement() { delete ccAlgorithmFactory; }
