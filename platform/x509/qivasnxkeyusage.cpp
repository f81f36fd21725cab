/*
 * Converts between a KeyUsage BIT STRING, whose bit 0 is the top bit of the first byte, and a long
 * in which bit n has the value 2^n. ofCertificate finds the extension, decodes its contents and
 * ends in get_value.
 */
#include "platform/x509/qivasnxkeyusage.h"

#include "platform/asn1/qivasnoid.h"
#include "platform/x509/qivasnx509certificate.h"

int QIVASNXKeyUsage::get_value(long& bits) const {
    const unsigned char* p;
    unsigned long n;
    unsigned unused;
    int rc = QIVASNBitString::get_value(p, n, unused);
    if (rc != QIVASN_OK) return rc;
    long v = 0;
    // Stops at the end of the data, so missing bits read as 0. The byte 0xA0 has bits 0 and 2 set
    // and gives 1 + 4 = 5.
    for (unsigned bit = 0; bit < 9 && bit / 8 < n; ++bit)
        if (p[bit / 8] & (0x80 >> (bit % 8))) v |= 1L << bit;
    bits = v;
    return QIVASN_OK;
}

int QIVASNXKeyUsage::set_value(long bits) {
    if (bits < 0 || bits > 511) return QIVASN_E_VALUE;
    unsigned char b[2] = {0, 0};
    int highest = -1;
    for (int bit = 0; bit < 9; ++bit) {
        if (!(bits & (1L << bit))) continue;
        b[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
        highest = bit;
    }
    if (highest < 0) return QIVASNBitString::set_value(b, 0, 0);
    unsigned long bytes = static_cast<unsigned long>(highest / 8 + 1);
    // For 5 the highest bit is 2: one byte, 0xA0, with 5 unused bits. For 256 it is 8: two bytes,
    // 0x00 0x80, with 7 unused.
    return QIVASNBitString::set_value(b, bytes, static_cast<unsigned>(7 - highest % 8));
}

int QIVASNXKeyUsage::ofCertificate(const QIVASNx509Certificate& certificate, long& bits) {
    const QIVASNExtensions& extensions = certificate.getExtensions();
    for (unsigned i = 0; i < extensions.get_child_count(); ++i) {
        const QIVASNExtension* extension = extensions.get(i);
        if (!extension->extnID.is_equal(QIVASNOID::VALUE_KeyUsage, QIVASNOID::LENGTH_KeyUsage)) continue;
        QIVASNCBuffer value;
        int rc = extension->extnValue.get_value(value);
        if (rc != QIVASN_OK) return rc;
        // Decodes into a local object, and get_value assigns `bits` only on success, so errors
        // leave the caller's value alone.
        QIVASNXKeyUsage usage;
        rc = qivasn_decode_all(usage, value);
        return rc != QIVASN_OK ? rc : usage.get_value(bits);
    }
    return QIVASN_E_EMPTY;
}
