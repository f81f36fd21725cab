// Byte buffers of the ASN.1 layer: QIVASNInlineBytes holds the bytes of one
// value; QIVASNBuffer is a growable buffer that DER is appended to. Both
// hand out QIVASNCBuffer read views (platform/sys/qivcbuffer.h).
#ifndef QIV_ASN1_QIVASNBUFFER_H
#define QIV_ASN1_QIVASNBUFFER_H

#include <cstddef>
#include <cstring>

#include "platform/asn1/qivasninline.h"
#include "platform/sys/qivcbuffer.h"

// The platform's security type; 0 is ordinary memory, anything else marks
// bytes that are wiped when released.
typedef int QIVASNSecurityType;

// The bytes of one value (a primitive's contents, an ANY's encoding): held
// in place when there are at most kInline of them, else in one heap block
// of exactly their number. Most values a message decodes (versions, object
// identifiers, NULL parameters, short strings) then cost no allocation,
// and none keeps room it does not use. A value may instead be lent: a
// window on bytes owned elsewhere, never written nor freed through it.
// Bytes assigned as secret are wiped whenever they are released; a copy
// owns its bytes (a lent value's too) and keeps them secret if either was.
class QIVASNInlineBytes {
public:
    static constexpr std::size_t kInline = 15;

    QIVASNInlineBytes() { m_raw[kTag] = 0; }
    QIVASNInlineBytes(const QIVASNInlineBytes& other);
    QIVASNInlineBytes(QIVASNInlineBytes&& other) noexcept;
    QIVASNInlineBytes& operator=(const QIVASNInlineBytes& other);
    QIVASNInlineBytes& operator=(QIVASNInlineBytes&& other) noexcept;
    ~QIVASNInlineBytes() { release(); }

    const unsigned char* data() const { return inPlace() ? m_raw : pointer(); }
    // Writable access; the bytes of a lent value are the owner's and must
    // not be written through it.
    unsigned char* data() { return inPlace() ? m_raw : pointer(); }
    std::size_t size() const { return inPlace() ? (m_raw[kTag] & kLengthMask) : heapLength(); }
    std::size_t length() const { return size(); }
    bool empty() const { return size() == 0; }
    QIVASNCBuffer view() const { return QIVASNCBuffer(data(), size()); }

    // Replaces the bytes by a copy of `length` bytes from `bytes`, which may
    // lie within the value's own. Throws std::bad_alloc, the value then
    // unchanged.
    void assign(const unsigned char* bytes, std::size_t length, bool secret = false);
    // Makes the value a window on `length` bytes owned by the caller, which
    // must outlive it (or its next change). No bytes make an empty value.
    void lend(const unsigned char* bytes, std::size_t length);
    bool is_lent() const { return (m_raw[kTag] & kModeMask) == kLent; }
    // Releases the bytes (wiping them when secret): the value is empty.
    void clear();

    bool operator==(const QIVASNInlineBytes& other) const;
    bool operator!=(const QIVASNInlineBytes& other) const { return !(*this == other); }
    // Octet order, a proper prefix first.
    bool operator<(const QIVASNInlineBytes& other) const;

private:
    // m_raw[kTag] says where the bytes are; held elsewhere, m_raw starts
    // with their address, followed by their length in seven octets.
    static constexpr std::size_t kTag = kInline;
    static constexpr unsigned char kLengthMask = 0x0f, kSecret = 0x10, kModeMask = 0x60;
    static constexpr unsigned char kInPlace = 0x00, kOnHeap = 0x20, kLent = 0x40;

    bool inPlace() const { return (m_raw[kTag] & kModeMask) == kInPlace; }
    bool secret() const { return (m_raw[kTag] & kSecret) != 0; }
    unsigned char* pointer() const {
        unsigned char* p;
        std::memcpy(&p, m_raw, sizeof p);
        return p;
    }
    std::size_t heapLength() const {
        std::size_t length = 0;
        for (std::size_t i = 0; i < 7; ++i) length |= static_cast<std::size_t>(m_raw[sizeof(void*) + i]) << (8 * i);
        return length;
    }
    void setElsewhere(unsigned char mode, const unsigned char* bytes, std::size_t length, bool secret);
    void release();
    // Drops the value without releasing it (it moved to another object).
    void forget();

    alignas(void*) unsigned char m_raw[kInline + 1];
};

class QIVASNBuffer {
public:
    explicit QIVASNBuffer(QIVASNSecurityType security = 0) : m_secure(security != 0) {}
    // A buffer that only counts: appends add to its length and keep no
    // bytes, so that the length of an encoding is known before it is
    // written. Its data() is null.
    struct Measure {};
    explicit QIVASNBuffer(Measure) : m_measuring(true) {}
    // The lengths of the constructed encodings inside one write, in the
    // order they are written: a measuring buffer records them, and the
    // write that follows reads them back, so each is measured once. Never
    // copied with the buffer.
    struct Tape {
        // A whole message has a few dozen constructed values: room for
        // them in place spares every write a growing allocation.
        QIVASNInlineVector<std::size_t, 64> lengths;
        std::size_t next = 0;
    };
    Tape* tape() const { return m_tape; }
    void set_tape(Tape* tape) { m_tape = tape; }
    // Gives a buffer `tape` (null: none) for as long as it lives, and the
    // one it had back after.
    class TapeScope {
    public:
        TapeScope(QIVASNBuffer& out, Tape* tape) : m_out(out), m_saved(out.tape()) { out.set_tape(tape); }
        ~TapeScope() { m_out.set_tape(m_saved); }
        TapeScope(const TapeScope&) = delete;
        TapeScope& operator=(const TapeScope&) = delete;

    private:
        QIVASNBuffer& m_out;
        Tape* m_saved;
    };
    QIVASNBuffer(const QIVASNBuffer& other);
    QIVASNBuffer(QIVASNBuffer&& other) noexcept;
    QIVASNBuffer& operator=(const QIVASNBuffer& other);
    QIVASNBuffer& operator=(QIVASNBuffer&& other) noexcept;
    ~QIVASNBuffer();

    const unsigned char* data() const { return m_data; }
    // Writable access. The bytes of a wrapping buffer are the caller's and
    // must not be written through it.
    unsigned char* data() { return m_data; }
    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    QIVASNCBuffer view() const { return QIVASNCBuffer(m_data, m_length); }

    // Appends bytes (a null pointer with a non-zero length appends zeros).
    // Throws std::bad_alloc when the buffer cannot grow.
    void append(const unsigned char* bytes, std::size_t length);
    void append(unsigned char byte) { append(&byte, 1); }
    void append(const QIVASNCBuffer& view) { append(view.data(), view.length()); }
    // Appends `count` bytes that the caller then writes, all of them, and
    // returns where they start: for output produced in place (a cipher's).
    // Their values are undefined until written. Null for a measuring buffer.
    unsigned char* extend(std::size_t count);
    // Reserves room for `extra` more bytes without changing the length.
    void reserve(std::size_t extra);
    // Sets the length; growing fills with zeros.
    void resize(std::size_t length);
    void clear();
    // Hands the bytes to the caller, who releases them with free(); the buffer
    // is left empty. A buffer without bytes gives null. For a wrapping
    // buffer (see wrap) this gives back the wrapped pointer, which stays the
    // owner's, and ends the wrapping.
    unsigned char* detach();

    // Makes the buffer a read-only window on `length` bytes owned by the
    // caller, without copying them: they must outlive the buffer or its
    // detach(), and are never written or freed through it. Any change to
    // the buffer (append, resize, clear) first copies them into storage of
    // its own.
    void wrap(const unsigned char* data, std::size_t length);
    bool is_wrapping() const { return m_wrapping; }
    // 1 for a buffer whose bytes are wiped when released, else 0.
    QIVASNSecurityType security() const { return m_secure ? 1 : 0; }
    bool is_measuring() const { return m_measuring; }

private:
    void release();
    // Replaces the wrapped bytes by an owned copy.
    void unwrap();
    unsigned char* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
    bool m_secure = false;
    bool m_wrapping = false;
    bool m_measuring = false;
    Tape* m_tape = nullptr;
};

#endif
