// QIVASNCBuffer: a read view of bytes owned elsewhere. The ASN.1 layer
// reads through it and QIVBuffer hands it out, so it lives here, beside
// QIVBuffer and below the ASN.1 layer.
#ifndef QIV_SYS_QIVCBUFFER_H
#define QIV_SYS_QIVCBUFFER_H

#include <cstddef>

class QIVASNCBuffer {
public:
    QIVASNCBuffer() = default;
    QIVASNCBuffer(const unsigned char* data, std::size_t length) : m_data(data), m_length(data ? length : 0) {}

    const unsigned char* data() const { return m_data; }
    std::size_t length() const { return m_length; }
    bool empty() const { return m_length == 0; }
    void set(const unsigned char* data, std::size_t length) { m_data = data; m_length = data ? length : 0; }
    // Drops `n` bytes from the front; n is clamped to what remains.
    void advance(std::size_t n) {
        if (n > m_length) n = m_length;
        m_data += n;
        m_length -= n;
    }

private:
    const unsigned char* m_data = nullptr;
    std::size_t m_length = 0;
};

#endif
