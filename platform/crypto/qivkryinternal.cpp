/*
 * Clears OpenSSL's error queue before throwing, shortens buffers and decodes single certificates
 * for the rest of the cryptographic layer.
 */
#include "platform/crypto/qivkryinternal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <climits>
#include <new>

#include "platform/crypto/qivkrycontext.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/sys/qivexception.h"

void qivkry::throwCleared(const char* file, unsigned line, unsigned long code, const char* message) {
    ERR_clear_error();
    throw QIVException(file, line, code, message);
}

void qivkry::shrink(QIVBuffer& buffer, std::size_t length) {
    if (length >= buffer.getLength()) return;
    // Must run before the resize, while the tail is still inside the buffer: cutting 256 bytes to
    // 20 wipes 236.
    if (buffer.isSecure()) OPENSSL_cleanse(buffer.getValue() + length, buffer.getLength() - length);
    buffer.bytes().resize(length);
}

qivkry::X509Ptr qivkry::decodeX509(const QIVASNCBuffer& der, const QIVKRYSoftwareContext& context) {
    if (der.empty() || der.length() > static_cast<std::size_t>(LONG_MAX)) return nullptr;
    X509* made = X509_new_ex(context.libctx(), context.propq());
    if (made == nullptr) throw std::bad_alloc();
    const unsigned char* cursor = der.data();
    // Decoding into the object already made keeps its library context and property query, which
    // one allocated by d2i_X509 would not have.
    X509Ptr cert(d2i_X509(&made, &cursor, static_cast<long>(der.length())));
    if (cert == nullptr) {
        X509_free(made);  // a failed d2i frees the object itself and clears `made`; this is in case not
        return nullptr;
    }
    // d2i_X509 moves the cursor past what it parsed, so bytes left after the certificate show up
    // here.
    if (cursor != der.data() + der.length()) return nullptr;
    return cert;
}
