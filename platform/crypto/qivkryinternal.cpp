#include "platform/crypto/qivkryinternal.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include "platform/crypto/qivkryossl.h"
#include "platform/sys/qivexception.h"

void qivkry::throwCleared(const char* file, unsigned line, unsigned long code, const char* message) {
    ERR_clear_error();
    throw QIVException(file, line, code, message);
}

void qivkry::shrink(QIVBuffer& buffer, std::size_t length) {
    if (length >= buffer.getLength()) return;
    if (buffer.isSecure()) OPENSSL_cleanse(buffer.getValue() + length, buffer.getLength() - length);
    buffer.bytes().resize(length);
}
