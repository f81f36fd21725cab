#include "platform/asn1/qivasnobject.h"

#include <cstring>

#include "platform/asn1/qivasnder.h"

namespace {
thread_local unsigned t_depth = 0;
}

QIVASNDepthGuard::QIVASNDepthGuard() : m_ok(t_depth < QIVASN_MAX_DEPTH) {
    if (m_ok) ++t_depth;
}

QIVASNDepthGuard::~QIVASNDepthGuard() {
    if (m_ok) --t_depth;
}

int QIVASNObject::read(QIVASNCBuffer& in) { return read_tagged(in, tag()); }

int QIVASNObject::read_tagged(QIVASNCBuffer& in, unsigned char expected) {
    unsigned char t;
    std::size_t len, head;
    int rc = qivder::peekHeader(in, t, len, head);
    if (rc != QIVASN_OK) return rc;
    if (t != expected) {
        if (segment_tag() == 0 || (expected & qivasn_tag::CONSTRUCTED) || t != (expected | qivasn_tag::CONSTRUCTED))
            return QIVASN_E_TAG;
        QIVASNDepthGuard depth;
        if (!depth.ok()) return QIVASN_E_DEPTH;
        rc = decode_segments(in.data() + head, len);
    } else if (t & qivasn_tag::CONSTRUCTED) {
        QIVASNDepthGuard depth;
        if (!depth.ok()) return QIVASN_E_DEPTH;
        rc = decode_content(in.data() + head, len);
    } else {
        rc = decode_content(in.data() + head, len);
    }
    if (rc != QIVASN_OK) return rc;
    in.advance(head + len);
    return QIVASN_OK;
}

namespace {

// Gives a buffer a tape for the length of one write.
class TapeScope {
public:
    TapeScope(QIVASNBuffer& out, QIVASNBuffer::Tape* tape) : m_out(out), m_saved(out.tape()) { out.set_tape(tape); }
    ~TapeScope() { m_out.set_tape(m_saved); }
    TapeScope(const TapeScope&) = delete;
    TapeScope& operator=(const TapeScope&) = delete;

private:
    QIVASNBuffer& m_out;
    QIVASNBuffer::Tape* m_saved;
};

}  // namespace

int QIVASNObject::write(QIVASNBuffer& out) const {
    if (!has_value()) return is_optional() ? QIVASN_OK : QIVASN_E_EMPTY;
    const std::size_t start = out.length();
    QIVASNBuffer::Tape* tape = out.tape();
    if (out.is_measuring()) {
        std::size_t slot = 0;
        if (tape != nullptr) {
            slot = tape->lengths.size();
            tape->lengths.push_back(0);
        }
        int rc = encode_content(out);
        if (rc != QIVASN_OK) {
            out.resize(start);
            if (tape != nullptr) tape->lengths.resize(slot);
            return rc;
        }
        const std::size_t length = out.length() - start;
        if (tape != nullptr) tape->lengths[slot] = length;
        out.resize(out.length() + qivder::headerSize(length));
        return QIVASN_OK;
    }
    // The length first, so that the header goes in front of the contents
    // without moving them: a large content (a protected message's data) is
    // then copied once, not once for every layer around it. The outermost
    // write measures everything inside it once; the writes inside it read
    // their lengths from the tape.
    QIVASNBuffer::Tape own;
    std::size_t length = 0;
    const bool measured = tape != nullptr && tape->next < tape->lengths.size();
    if (measured) {
        length = tape->lengths[tape->next++];
    } else {
        QIVASNBuffer measure{QIVASNBuffer::Measure()};
        measure.set_tape(&own);
        int rc = encode_content(measure);
        if (rc != QIVASN_OK) return rc;
        length = measure.length();
    }
    TapeScope scope(out, measured ? tape : &own);
    qivder::writeHeader(out, tag(), length);
    const std::size_t contentStart = out.length();
    out.reserve(length);
    int rc = encode_content(out);
    if (rc != QIVASN_OK) {
        out.resize(start);
        return rc;
    }
    if (out.length() - contentStart != length) {
        // The contents came out otherwise than measured: frame what was
        // written instead.
        unsigned char* p = out.data();
        const std::size_t written = out.length() - contentStart;
        std::memmove(p + start, p + contentStart, written);
        out.resize(start + written);
        qivder::insertHeader(out, start, tag());
    }
    return QIVASN_OK;
}

int QIVASNObject::decode_segments(const unsigned char* content, std::size_t length) {
    // BER input has been brought to primitive segments before it reaches
    // the reader (qivber::toDER). One segment, the usual case, is taken as
    // it stands; several are joined into a buffer of their own.
    const unsigned char segmentTag = segment_tag();
    // A BIT STRING segment starts with its count of unused bits, and only
    // the last may have any (X.690 8.6.4); the joined value starts with
    // the last one's.
    const std::size_t skip = segmentTag == qivasn_tag::BIT_STRING ? 1 : 0;
    QIVASNCBuffer rest(content, length);
    QIVASNCBuffer first;
    QIVASNBuffer joined(security());
    unsigned char unused = 0;
    for (std::size_t n = 0; !rest.empty(); ++n) {
        unsigned char t;
        std::size_t len, head;
        int rc = qivder::peekHeader(rest, t, len, head);
        if (rc != QIVASN_OK) return rc;
        if (t != segmentTag) return QIVASN_E_TAG;
        const QIVASNCBuffer segment(rest.data() + head, len);
        rest.advance(head + len);
        if (skip != 0) {
            if (len == 0 || unused != 0) return QIVASN_E_VALUE;
            unused = segment.data()[0];
        }
        if (n == 0) {
            first = segment;
            continue;
        }
        if (n == 1) {
            joined.append(nullptr, skip);
            joined.append(first.data() + skip, first.length() - skip);
        }
        joined.append(segment.data() + skip, segment.length() - skip);
    }
    if (joined.empty()) return decode_content(first.data(), first.length());
    if (skip != 0) joined.data()[0] = unused;
    return decode_content(joined.data(), joined.length());
}

int QIVASNObject::decode_content(const unsigned char*, std::size_t) { return QIVASN_E_TAG; }

int QIVASNObject::encode_content(QIVASNBuffer&) const { return QIVASN_E_EMPTY; }

int QIVASNObject::compare(const QIVASNObject& other) const {
    QIVASNBuffer a(security()), b(other.security());
    bool okA = write(a) == QIVASN_OK && a.length() != 0;
    bool okB = other.write(b) == QIVASN_OK && b.length() != 0;
    if (!okA || !okB) return okA == okB ? 0 : (okA ? 1 : -1);
    // Each is one complete encoding, whose header fixes its length, so
    // neither is a proper prefix of the other: the SET OF order is then
    // plain octet order.
    return qivder::compareEncodings(a.data(), a.length(), b.data(), b.length());
}

int qivasn_decode_all(QIVASNObject& object, QIVASNCBuffer in) {
    int rc = object.read(in);
    if (rc != QIVASN_OK) return rc;
    if (!in.empty()) {
        object.clear();
        return QIVASN_E_TRAILING;
    }
    return QIVASN_OK;
}
