#include "platform/asn1/qivasnder.h"

#include "platform/asn1/qivasnobject.h"

namespace qivder {

int peekHeader(const QIVASNCBuffer& in, unsigned char& tag, std::size_t& contentLength,
               std::size_t& headerLength) {
    const unsigned char* p = in.data();
    std::size_t n = in.length();
    if (n < 2) return QIVASN_E_TRUNCATED;
    unsigned char t = p[0];
    if ((t & 0x1f) == 0x1f) return QIVASN_E_TAG;
    std::size_t len;
    std::size_t pos = 2;
    unsigned char first = p[1];
    if (first < 0x80) {
        len = first;
    } else {
        std::size_t count = first & 0x7f;
        // 0x80 is the indefinite form, which DER forbids; more than four
        // length octets can only describe something we would refuse anyway.
        if (count == 0 || count > 4) return QIVASN_E_LENGTH;
        if (n < 2 + count) return QIVASN_E_TRUNCATED;
        if (p[2] == 0) return QIVASN_E_LENGTH;
        len = 0;
        for (std::size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
        if (len < 0x80) return QIVASN_E_LENGTH;
        pos += count;
    }
    if (len > n - pos) return QIVASN_E_TRUNCATED;
    tag = t;
    contentLength = len;
    headerLength = pos;
    return QIVASN_OK;
}

std::size_t headerSize(std::size_t contentLength) {
    std::size_t size = 2;
    if (contentLength >= 0x80)
        for (std::size_t l = contentLength; l != 0; l >>= 8) ++size;
    return size;
}

void writeHeader(QIVASNBuffer& out, unsigned char tag, std::size_t contentLength) {
    unsigned char head[10];
    std::size_t n = 0;
    head[n++] = tag;
    if (contentLength < 0x80) {
        head[n++] = static_cast<unsigned char>(contentLength);
    } else {
        unsigned char bytes[sizeof(std::size_t)];
        std::size_t count = 0;
        for (std::size_t l = contentLength; l != 0; l >>= 8) bytes[count++] = static_cast<unsigned char>(l & 0xff);
        head[n++] = static_cast<unsigned char>(0x80 | count);
        while (count != 0) head[n++] = bytes[--count];
    }
    out.append(head, n);
}

}  // namespace qivder
