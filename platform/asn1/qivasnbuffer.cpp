/*
 * Provides the byte storage under the object model: a compact holder for single values and a
 * growable buffer for building encodings. Both can own their bytes or only point at someone
 * else's, and both wipe owned secret bytes before giving them up. The holder packs its state into
 * one raw array whose tag octet tells where the bytes are. The buffer grows through reserve, and
 * in measuring mode it only adds up lengths without storing anything. Borrowed bytes must outlive
 * their use here, and a buffer copies them before its first change.
 */
#include "platform/asn1/qivasnbuffer.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// QIVASNInlineBytes ------------------------------------------------------

static_assert(sizeof(void*) + 7 <= QIVASNInlineBytes::kInline, "an address and a length fit in place");

// The tag must be valid before assign runs, because assign releases the old contents according to
// it. A copy of lent bytes owns its own copy.
QIVASNInlineBytes::QIVASNInlineBytes(const QIVASNInlineBytes& other) {
    m_raw[kTag] = 0;
    assign(other.data(), other.size(), other.secret());
}

QIVASNInlineBytes::QIVASNInlineBytes(QIVASNInlineBytes&& other) noexcept {
    std::memcpy(m_raw, other.m_raw, sizeof m_raw);
    other.forget();
}

QIVASNInlineBytes& QIVASNInlineBytes::operator=(const QIVASNInlineBytes& other) {
    // Secrecy is sticky: a holder that was secret stays so even when it takes a value that is not.
    if (this != &other) assign(other.data(), other.size(), secret() || other.secret());
    return *this;
}

QIVASNInlineBytes& QIVASNInlineBytes::operator=(QIVASNInlineBytes&& other) noexcept {
    if (this != &other) {
        const bool keepSecret = secret();
        release();
        std::memcpy(m_raw, other.m_raw, sizeof m_raw);
        if (keepSecret) m_raw[kTag] |= kSecret;
        other.forget();
    }
    return *this;
}

// Stores the address first, then the length in seven octets, lowest first: 300 (0x12C) becomes 2C
// 01 followed by five zeros.
void QIVASNInlineBytes::setElsewhere(unsigned char mode, const unsigned char* bytes, std::size_t length, bool secret) {
    std::memcpy(m_raw, &bytes, sizeof bytes);
    for (std::size_t i = 0; i < 7; ++i) m_raw[sizeof(void*) + i] = static_cast<unsigned char>(length >> (8 * i));
    m_raw[kTag] = static_cast<unsigned char>(mode | (secret ? kSecret : 0));
}

void QIVASNInlineBytes::assign(const unsigned char* bytes, std::size_t length, bool secret) {
    if (bytes == nullptr) length = 0;
    if (length > kInline) {
        // Seven length octets: more than any memory holds.
        if ((static_cast<unsigned long long>(length) >> 56) != 0) throw std::bad_alloc();
        unsigned char* block = new unsigned char[length];
        std::memcpy(block, bytes, length);  // before the old bytes, which may be these, go
        release();
        setElsewhere(kOnHeap, block, length, secret);
        return;
    }
    // The source may lie inside this holder, so the bytes go through a local copy before release
    // wipes or frees them.
    unsigned char copy[kInline];
    if (length != 0) std::memcpy(copy, bytes, length);
    release();
    if (length != 0) std::memcpy(m_raw, copy, length);
    // For bytes held in place the tag octet itself carries the length, beside the secret flag.
    m_raw[kTag] = static_cast<unsigned char>(length | (secret ? kSecret : 0));
    if (secret) OPENSSL_cleanse(copy, sizeof copy);
}

// Keeps only the address, so the bytes must not belong to this holder: release would free them
// first.
void QIVASNInlineBytes::lend(const unsigned char* bytes, std::size_t length) {
    release();
    if (bytes != nullptr && length != 0) setElsewhere(kLent, bytes, length, false);
}

void QIVASNInlineBytes::clear() {
    const bool keepSecret = secret();
    release();
    if (keepSecret) m_raw[kTag] = kSecret;
}

// Gives up the contents without freeing a heap block, which now belongs to the holder that took
// over the raw array.
void QIVASNInlineBytes::forget() {
    // What moved on in place leaves no secret behind.
    if (inPlace() && secret()) OPENSSL_cleanse(m_raw, kInline);
    m_raw[kTag] = 0;
}

void QIVASNInlineBytes::release() {
    const unsigned char mode = m_raw[kTag] & kModeMask;
    if (mode == kOnHeap) {
        unsigned char* block = pointer();
        if (secret()) OPENSSL_cleanse(block, heapLength());
        delete[] block;
    } else if (mode == kInPlace && secret()) {
        OPENSSL_cleanse(m_raw, kInline);
    }
    m_raw[kTag] = 0;
}

bool QIVASNInlineBytes::operator==(const QIVASNInlineBytes& other) const {
    const std::size_t n = size();
    return n == other.size() && (n == 0 || std::memcmp(data(), other.data(), n) == 0);
}

// Orders by the common prefix, then by length: 01 sorts before 01 00, and an empty value before
// any other.
bool QIVASNInlineBytes::operator<(const QIVASNInlineBytes& other) const {
    const std::size_t n = size(), m = other.size();
    const int c = n == 0 || m == 0 ? 0 : std::memcmp(data(), other.data(), n < m ? n : m);
    return c < 0 || (c == 0 && n < m);
}

// QIVASNBuffer ------------------------------------------------------------

QIVASNBuffer::QIVASNBuffer(const QIVASNBuffer& other) : m_secure(other.m_secure), m_measuring(other.m_measuring) {
    append(other.m_data, other.m_length);
}

QIVASNBuffer::QIVASNBuffer(QIVASNBuffer&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity), m_secure(other.m_secure),
      m_wrapping(other.m_wrapping), m_measuring(other.m_measuring) {
    other.m_data = nullptr;
    other.m_length = other.m_capacity = 0;
    other.m_wrapping = false;
}

QIVASNBuffer& QIVASNBuffer::operator=(const QIVASNBuffer& other) {
    if (this != &other) {
        clear();
        m_secure = m_secure || other.m_secure;
        append(other.m_data, other.m_length);
    }
    return *this;
}

QIVASNBuffer& QIVASNBuffer::operator=(QIVASNBuffer&& other) noexcept {
    if (this != &other) {
        release();
        // Takes over the storage as it is, so a wrapping buffer stays wrapping after a move,
        // whereas a copy always gets its own bytes.
        m_data = other.m_data;
        m_length = other.m_length;
        m_capacity = other.m_capacity;
        m_secure = m_secure || other.m_secure;
        m_wrapping = other.m_wrapping;
        m_measuring = other.m_measuring;
        other.m_data = nullptr;
        other.m_length = other.m_capacity = 0;
        other.m_wrapping = false;
    }
    return *this;
}

QIVASNBuffer::~QIVASNBuffer() { release(); }

void QIVASNBuffer::wrap(const unsigned char* data, std::size_t length) {
    release();
    if (data == nullptr || length == 0) return;
    m_data = const_cast<unsigned char*>(data);  // never written while wrapping
    m_length = m_capacity = length;
    m_wrapping = true;
}

// The fields are reset before append, which would otherwise see a wrapping buffer and call back
// here. The wrapped bytes are only read.
void QIVASNBuffer::unwrap() {
    const unsigned char* wrapped = m_data;
    std::size_t length = m_length;
    m_data = nullptr;
    m_length = m_capacity = 0;
    m_wrapping = false;
    append(wrapped, length);
}

void QIVASNBuffer::reserve(std::size_t extra) {
    if (m_wrapping) unwrap();
    if (extra > std::numeric_limits<std::size_t>::max() - m_length) throw std::bad_alloc();
    // Measuring needs no storage, but the overflow check above still applies to the sum.
    if (m_measuring) return;
    std::size_t need = m_length + extra;
    if (need <= m_capacity) return;
    // Doubling keeps appends cheap; a single large request (a whole
    // encoding whose length was measured) gets exactly what it asks for.
    // So does the first one: a decoded value is appended once, and a
    // minimum there would multiply the memory of many small values.
    std::size_t cap = m_capacity > std::numeric_limits<std::size_t>::max() / 2 ? need : m_capacity * 2;
    // A full buffer of 10 asked for 1 more grows to 64, a full one of 100 to 200, and an empty one
    // asked for 5 gets 5.
    if (m_capacity != 0 && cap < 64) cap = 64;
    if (cap < need) cap = need;
    // A new block rather than realloc, which could free the old one unwiped. If allocation fails,
    // the buffer is unchanged.
    unsigned char* grown = static_cast<unsigned char*>(std::malloc(cap));
    if (grown == nullptr) throw std::bad_alloc();
    if (m_length != 0) std::memcpy(grown, m_data, m_length);
    unsigned char* old = m_data;
    std::size_t oldCap = m_capacity;
    m_data = grown;
    m_capacity = cap;
    if (old != nullptr) {
        if (m_secure) OPENSSL_cleanse(old, oldCap);
        std::free(old);
    }
}

// A null source appends zeros, which resize relies on to grow.
void QIVASNBuffer::append(const unsigned char* bytes, std::size_t length) {
    if (length == 0) return;
    if (m_measuring) {
        reserve(length);  // only checks the sum
        m_length += length;
        return;
    }
    if (m_wrapping) unwrap();
    if (bytes != nullptr && m_data != nullptr && bytes >= m_data && bytes < m_data + m_capacity) {
        // Appending a part of ourselves: growth would move the source.
        std::size_t offset = static_cast<std::size_t>(bytes - m_data);
        reserve(length);
        std::memmove(m_data + m_length, m_data + offset, length);
    } else {
        reserve(length);
        if (bytes != nullptr)
            std::memcpy(m_data + m_length, bytes, length);
        else
            std::memset(m_data + m_length, 0, length);
    }
    m_length += length;
}

// The new bytes are uninitialised and the caller must fill them; the pointer holds only until the
// buffer next grows. Measuring yields null.
unsigned char* QIVASNBuffer::extend(std::size_t count) {
    reserve(count);
    const std::size_t start = m_length;
    m_length += count;
    return m_measuring ? nullptr : m_data + start;
}

void QIVASNBuffer::resize(std::size_t length) {
    if (m_measuring) {
        m_length = length;
        return;
    }
    if (m_wrapping) unwrap();
    if (length > m_length) {
        append(nullptr, length - m_length);
    } else {
        // Shrinking keeps the capacity, so the dropped tail is wiped now rather than left in the
        // block.
        if (m_secure && m_data) OPENSSL_cleanse(m_data + length, m_length - length);
        m_length = length;
    }
}

void QIVASNBuffer::clear() {
    if (m_wrapping) {
        release();
        return;
    }
    // Wipes the whole capacity but keeps the block for reuse.
    if (m_secure && m_data) OPENSSL_cleanse(m_data, m_capacity);
    m_length = 0;
}

// Hands the block over unwiped; it came from malloc, so the receiver releases it with free. The
// length is reset here and must be read beforehand.
unsigned char* QIVASNBuffer::detach() {
    unsigned char* out = m_data;
    if (out == nullptr) return nullptr;
    m_data = nullptr;
    m_length = m_capacity = 0;
    m_wrapping = false;
    return out;
}

// Wrapped bytes belong to someone else, so they are neither wiped nor freed. The secure and
// measuring settings survive.
void QIVASNBuffer::release() {
    if (m_data != nullptr && !m_wrapping) {
        if (m_secure) OPENSSL_cleanse(m_data, m_capacity);
        std::free(m_data);
    }
    m_data = nullptr;
    m_length = m_capacity = 0;
    m_wrapping = false;
}
