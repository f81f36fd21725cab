#include "platform/val/qivvalsource.h"

#include <utility>

#include "platform/asn1/qivasnbuffer.h"
#include "platform/x509/qivasncontainer.h"
#include "platform/x509/qivasnx500name.h"
#include "platform/x509/qivasnx509certificate.h"

namespace qivval {

SourceList duplicateSources(const std::vector<QIVDataSource*>& sources) {
    SourceList copies;
    for (const QIVDataSource* source : sources) {
        if (source == nullptr) continue;
        std::unique_ptr<QIVDataSource> copy(source->duplicate());
        // A source that cannot copy itself offers nothing, which can only
        // make validation fail.
        if (copy != nullptr) copies.push_back(std::move(copy));
    }
    return copies;
}

bool certificateDER(const QIVASNx509Certificate& certificate, QIVBuffer& out) {
    // A certificate that was read keeps its bytes: take them as they are
    // rather than have write() copy them once more.
    QIVASNCBuffer kept = certificate.der();
    if (!kept.empty()) {
        out = QIVBuffer(kept.length(), kept.data());
        return true;
    }
    QIVASNBuffer written;
    if (certificate.write(written) != 0) return false;
    out = QIVBuffer(written.length(), written.data());
    return true;
}

std::vector<QIVBuffer> certificatesNamed(const SourceList& sources, const QIVBuffer& nameDER) {
    std::vector<QIVBuffer> found;
    QIVASNx500Name name;
    QIVASNCBuffer view = nameDER.get();
    if (name.read(view) != 0 || !view.empty()) return found;
    for (const auto& source : sources) {
        std::unique_ptr<QIVASNCertificateContainer> certificates(source->getCACertificates(name));
        if (certificates == nullptr) continue;
        for (std::size_t i = 0; i < certificates->size(); ++i) {
            const QIVASNx509Certificate* certificate = certificates->get(i);
            QIVBuffer der;
            if (certificate != nullptr && certificateDER(*certificate, der)) found.push_back(std::move(der));
        }
    }
    return found;
}

}  // namespace qivval
