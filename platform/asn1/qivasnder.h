// Strict DER tag-and-length coding shared by every type of the object model.
#ifndef QIV_ASN1_QIVASNDER_H
#define QIV_ASN1_QIVASNDER_H

#include <cstddef>

#include "platform/asn1/qivasnbuffer.h"

namespace qivder {

// Reads one identifier and length from the front of `in` without consuming
// it. Only low tag numbers (below 31) are accepted; the length must be
// definite, minimally encoded and no larger than what follows it. On success
// `headerLength` is the size of the identifier and length octets.
int peekHeader(const QIVASNCBuffer& in, unsigned char& tag, std::size_t& contentLength,
               std::size_t& headerLength);

// Appends an identifier octet and a minimal definite length.
void writeHeader(QIVASNBuffer& out, unsigned char tag, std::size_t contentLength);

// Size of the identifier and length octets writeHeader would write.
std::size_t headerSize(std::size_t contentLength);

}  // namespace qivder

#endif
