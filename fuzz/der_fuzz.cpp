// Feeds arbitrary bytes to the DER reader through the platform's ASN.1
// types, certificates included. Besides crashes, leaks and out-of-bounds
// reads, it checks these properties of the reader:
//   - what reads writes DER, which reads back to itself (and DER has one
//     encoding per value, so a DER input is what is written back, but for
//     the order of SET OF elements, which the reader takes in any order);
//   - the BER rewriting writes DER framing, and nothing more to rewrite;
//   - a name's text forms never hold a NUL or a line feed, and the RFC 2253
//     text parses back to an equal name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/asn1/qivasnalgorithmid.h"
#include "platform/asn1/qivasnany.h"
#include "platform/asn1/qivasnber.h"
#include "platform/asn1/qivasncollection.h"
#include "platform/asn1/qivasnder.h"
#include "platform/asn1/qivasnkeyinfo.h"
#include "platform/asn1/qivasntime.h"
#include "platform/sys/qivexception.h"
#include "platform/x509/qivasncertificatelist.h"
#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx500name.h"
#include "platform/x509/qivasnx509certificate.h"
#include "platform/x509/qivasnxkeyusage.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

// Reads `object` from the whole input; on success what it writes is DER,
// which reads back and writes itself again. The reader also takes two BER
// forms, SET OF elements out of order and strings in constructed form;
// without them (the writing is as long as the input) it is the input itself
// up to the order of the SET OF elements.
bool readsBack(QIVASNObject& object, const uint8_t* data, size_t size) {
    if (qivasn_decode_all(object, QIVASNCBuffer(data, size)) != QIVASN_OK) return false;
    QIVASNBuffer out;
    check(object.write(out) == QIVASN_OK);
    check(out.length() <= size);
    if (out.length() == size && std::memcmp(out.data(), data, size) == 0) return true;
    check(qivasn_decode_all(object, out.view()) == QIVASN_OK);
    QIVASNBuffer again;
    check(object.write(again) == QIVASN_OK);
    check(again.length() == out.length() && std::memcmp(again.data(), out.data(), out.length()) == 0);
    return true;
}

// Every length of `in` is definite and minimal, and no end-of-contents is
// left (the strict framing of peekHeader, down to every constructed part).
bool derFramed(QIVASNCBuffer in, unsigned depth = 0) {
    if (depth > QIVASN_MAX_DEPTH) return false;
    while (!in.empty()) {
        unsigned char tag;
        std::size_t length, head;
        if (qivder::peekHeader(in, tag, length, head) != QIVASN_OK || tag == 0) return false;
        if ((tag & qivasn_tag::CONSTRUCTED) && !derFramed(QIVASNCBuffer(in.data() + head, length), depth + 1))
            return false;
        in.advance(head + length);
    }
    return true;
}

// The BER rewriting: what it writes is DER-framed and left as it is by a
// second rewriting; an input it leaves alone is DER-framed already.
void rewriting(const uint8_t* data, size_t size) {
    QIVASNBuffer out;
    bool changed = false;
    if (qivber::toDER(QIVASNCBuffer(data, size), out, changed) != QIVASN_OK) {
        check(out.empty());
        return;
    }
    const QIVASNCBuffer result = changed ? out.view() : QIVASNCBuffer(data, size);
    check(derFramed(result));
    QIVASNBuffer again;
    bool changedAgain = true;
    check(qivber::toDER(result, again, changedAgain) == QIVASN_OK);
    check(!changedAgain && again.empty());
}

void checkText(const std::string& text) {
    check(text.find('\0') == std::string::npos && text.find('\n') == std::string::npos);
}

void checkName(QIVASNx500Name& name) {
    std::string rfc2253 = QIVASNUtility::getRFC2253String(name).str();
    checkText(rfc2253);
    QIVASNx500Name back;
    QIVASNUtility::setRFC2253Name(back, QIVASNCBuffer(reinterpret_cast<const unsigned char*>(rfc2253.data()),
                                                      rfc2253.size()));
    check(back.compare(name) == 0);
    name.set_syntax_1779();
    QIVASNBuffer rfc1779;
    check(name.get_value_UTF8(rfc1779) == QIVASN_OK);
    checkText(std::string(reinterpret_cast<const char*>(rfc1779.data()), rfc1779.length()));
}

void certificate(const uint8_t* data, size_t size) {
    QIVASNx509Certificate cert;
    if (!readsBack(cert, data, size)) return;
    checkName(cert.tbsCertificate.subject);
    checkName(cert.tbsCertificate.issuer);
    long t;
    cert.getValidity().notBefore.get_value(t);
    cert.getValidity().notAfter.get_value(t);
    const QIVASNExtensions& exts = cert.getExtensions();
    for (unsigned i = 0; i < exts.get_child_count(); ++i) {
        QIVASNCBuffer value;
        if (exts.get(i)->extnValue.get_value(value) != QIVASN_OK) continue;
        QIVASNXKeyUsage ku;
        long bits;
        if (ku.read(value) == QIVASN_OK) ku.get_value(bits);
    }
    QIVASNx509Certificate copy(cert);
    check(copy.compare(cert) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        rewriting(data, size);
        certificate(data, size);
        {
            QIVASNx500Name name;
            if (readsBack(name, data, size)) checkName(name);
        }
        {
            QIVASNCertificateList crl;
            readsBack(crl, data, size);
        }
        {
            QIVASNPrivateKeyInfo key;
            readsBack(key, data, size);
        }
        {
            QIVASNEncryptedPrivateKeyInfo key;
            readsBack(key, data, size);
        }
        {
            QIVASNAlgorithmID algorithm;
            readsBack(algorithm, data, size);
        }
        {
            QIVASNSetOf<QIVASNAny> set;
            readsBack(set, data, size);
        }
        {
            QIVASNQuarnTime time;
            long seconds;
            if (readsBack(time, data, size)) check(time.get_value(seconds) == QIVASN_OK);
        }
        {
            // The text parser on the raw bytes: it may refuse, never crash.
            QIVASNx500Name name;
            QIVASNUtility::setRFC2253Name(name, QIVASNCBuffer(data, size));
            checkName(name);
        }
    } catch (const QIVASNException&) {
        // A text the parser refuses.
    }
    return 0;
}
