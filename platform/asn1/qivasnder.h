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

// How many encodings follow one another from the front of `in`, counted by
// their headers alone (their contents are not looked into), up to the end
// or the first header that does not read.
std::size_t countEncodings(QIVASNCBuffer in);

// Appends an identifier octet and a minimal definite length.
void writeHeader(QIVASNBuffer& out, unsigned char tag, std::size_t contentLength);

// Size of the identifier and length octets writeHeader would write.
std::size_t headerSize(std::size_t contentLength);

// Frames the bytes from `start` to the end of `out` as the contents of one
// encoding: inserts the identifier and length octets in front of them.
void insertHeader(QIVASNBuffer& out, std::size_t start, unsigned char tag);

// `der` is one DER encoding in which a primitive encoding with empty
// contents starts at offset `at`. Appends to `out` what `der` becomes when
// those contents are `length` bytes instead, up to and including that
// primitive's identifier and length octets: every length around it grows
// to match. What follows in the grown encoding is the `length` bytes, then
// der's bytes after the empty primitive, unchanged. `outerHead` receives
// the size of the outermost identifier and length octets appended. So an
// encoding with a large value is framed without the value being written.
// False, and `out` as it was, when `der` is not one DER-framed encoding or
// no empty primitive starts at `at` inside it.
bool growEmpty(const QIVASNCBuffer& der, std::size_t at, std::size_t length, QIVASNBuffer& out,
               std::size_t& outerHead);

// Checks that `in` begins with one complete DER encoding whose constructed
// parts are themselves well-formed DER encodings, nested no deeper than the
// reader allows. On success `total` is the size of that encoding.
int checkEncoding(const QIVASNCBuffer& in, std::size_t& total);

// The order of X.690 11.6 (SET OF in DER): encodings compared as octet
// strings, the shorter one padded at its end with zero octets.
int compareEncodings(const unsigned char* a, std::size_t aLength, const unsigned char* b, std::size_t bLength);

// Puts the encodings written in `out` from `start` on into DER order (that
// of compareEncodings, ties kept as written), in place. Encoding i ends at
// offset ends[i] from `start`, and the last one at the end of `out`.
// Encodings already in order are left as they are; those that are not are
// moved through a copy made with `security`.
void sortParts(QIVASNBuffer& out, std::size_t start, const std::size_t* ends, std::size_t count,
               QIVASNSecurityType security);

}  // namespace qivder

#endif
