/*
 * Implements a byte buffer over a vector. Assignment, clear() and destruction release the old
 * contents through wipe(), which overwrites the bytes only when the buffer is secure and then
 * empties the vector. The secure mark therefore has to be set before the bytes are released.
 */
#include "platform/sys/qivbuffer.h"

#include <openssl/crypto.h>

#include <cstring>

#include "platform/sys/qivcbuffer.h"

QIVBuffer::QIVBuffer(std::size_t length, const unsigned char* bytes, bool secure) : m_secure(secure) {
    assign(length, bytes);
}

QIVBuffer::QIVBuffer(const QIVBuffer& other) : m_bytes(other.m_bytes), m_secure(other.m_secure) {}

QIVBuffer::QIVBuffer(QIVBuffer&& other) noexcept
    : m_bytes(std::move(other.m_bytes)), m_secure(other.m_secure) {
    other.m_bytes.clear();
}

QIVBuffer& QIVBuffer::operator=(const QIVBuffer& other) {
    if (this != &other) {
        wipe();
        // A secure target stays secure after taking ordinary bytes, and an ordinary one becomes
        // secure with secure bytes.
        m_secure = m_secure || other.m_secure;
        m_bytes = other.m_bytes;
    }
    return *this;
}

QIVBuffer& QIVBuffer::operator=(QIVBuffer&& other) noexcept {
    if (this != &other) {
        wipe();
        m_secure = m_secure || other.m_secure;
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

QIVBuffer::~QIVBuffer() { wipe(); }

void QIVBuffer::assign(std::size_t length, const unsigned char* bytes) {
    // For example, with assign(3, getValue() + 2) on an 8-byte buffer, wiping first would destroy
    // the source.
    if (bytes != nullptr && !m_bytes.empty() && bytes >= m_bytes.data() &&
        bytes < m_bytes.data() + m_bytes.size()) {
        // Assigning a part of ourselves: copy first, then replace.
        std::vector<unsigned char> copy(bytes, bytes + length);
        wipe();
        m_bytes.swap(copy);
        return;
    }
    wipe();
    m_bytes.resize(length);
    if (bytes != nullptr && length != 0) std::memcpy(m_bytes.data(), bytes, length);
}

QIVASNCBuffer QIVBuffer::get() const { return QIVASNCBuffer(getValue(), getLength()); }

void QIVBuffer::clear() { wipe(); }

int QIVBuffer::compare(const QIVBuffer& other) const {
    // Length decides first, so FF FF sorts before 00 00 00.
    if (m_bytes.size() != other.m_bytes.size()) return m_bytes.size() < other.m_bytes.size() ? -1 : 1;
    if (m_bytes.empty()) return 0;
    int c = std::memcmp(m_bytes.data(), other.m_bytes.data(), m_bytes.size());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void QIVBuffer::wipe() {
    // A memset here could be optimised away as a dead store; OPENSSL_cleanse is not.
    if (m_secure && !m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}
