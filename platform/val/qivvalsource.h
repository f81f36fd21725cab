// The bridge from the data sources of a validator to the path walk: the DER
// of the certificates that the sources hold for an issuer name.
#ifndef QIV_VAL_QIVVALSOURCE_H
#define QIV_VAL_QIVVALSOURCE_H

#include <memory>
#include <vector>

#include "platform/sys/qivbuffer.h"
#include "platform/val/qivdatasource.h"

class QIVASNx509Certificate;

namespace qivval {

using SourceList = std::vector<std::unique_ptr<QIVDataSource>>;

// Duplicates of every source of the set, in the set's order.
SourceList duplicateSources(const std::vector<QIVDataSource*>& sources);

// The certificate's DER in `out`: the bytes it was read from, or its
// encoding when it was built field by field. False when it cannot be
// encoded.
bool certificateDER(const QIVASNx509Certificate& certificate, QIVBuffer& out);

// The CA certificates that the sources, in order, hold for the name with
// this DER; none when the bytes are no name.
std::vector<QIVBuffer> certificatesNamed(const SourceList& sources, const QIVBuffer& nameDER);

}  // namespace qivval

#endif
