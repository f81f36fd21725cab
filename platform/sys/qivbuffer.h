// An owned byte buffer. A buffer marked secure (key bytes, passwords) is wiped
// whenever its bytes are released.
#ifndef QIV_SYS_QIVBUFFER_H
#define QIV_SYS_QIVBUFFER_H

#include <cstddef>
#include <vector>

class QIVASNCBuffer;

class QIVBuffer {
public:
    QIVBuffer() = default;
    explicit QIVBuffer(bool secure) : m_secure(secure) {}
    QIVBuffer(std::size_t length, const unsigned char* bytes, bool secure = false);
    QIVBuffer(const QIVBuffer& other);
    QIVBuffer(QIVBuffer&& other) noexcept;
    QIVBuffer& operator=(const QIVBuffer& other);
    QIVBuffer& operator=(QIVBuffer&& other) noexcept;
    ~QIVBuffer();

    // Copies `length` bytes; a null `bytes` with a non-zero length gives zeros.
    void assign(std::size_t length, const unsigned char* bytes);
    const unsigned char* getValue() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    unsigned char* getValue() { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::size_t getLength() const { return m_bytes.size(); }
    // A read view of the bytes, valid while the buffer is unchanged.
    QIVASNCBuffer get() const;
    void clear();
    // A total order: by length, then bytewise.
    int compare(const QIVBuffer& other) const;
    bool operator==(const QIVBuffer& other) const { return compare(other) == 0; }

    bool isSecure() const { return m_secure; }
    void setSecure(bool secure) { m_secure = secure; }
    // Direct access for code that fills the buffer in place.
    std::vector<unsigned char>& bytes() { return m_bytes; }
    const std::vector<unsigned char>& bytes() const { return m_bytes; }

private:
    void wipe();
    std::vector<unsigned char> m_bytes;
    bool m_secure = false;
};

#endif
