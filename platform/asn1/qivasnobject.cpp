#include "platform/asn1/qivasnobject.h"

#include <algorithm>
#include <cstring>

#include "platform/asn1/qivasnber.h"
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
    qivber::Header h;
    int rc = qivber::peekHeader(in, h);
    if (rc != QIVASN_OK) return rc;
    if (h.tag != expected) {
        if (segment_tag() == 0 || (expected & qivasn_tag::CONSTRUCTED) || h.tag != (expected | qivasn_tag::CONSTRUCTED))
            return QIVASN_E_TAG;
        QIVASNDepthGuard depth;
        if (!depth.ok()) return QIVASN_E_DEPTH;
        rc = decode_segments(in.data() + h.head, h.length);
    } else if (h.tag & qivasn_tag::CONSTRUCTED) {
        QIVASNDepthGuard depth;
        if (!depth.ok()) return QIVASN_E_DEPTH;
        rc = decode_content(in.data() + h.head, h.length);
    } else {
        rc = decode_content(in.data() + h.head, h.length);
    }
    if (rc != QIVASN_OK) return rc;
    in.advance(h.total());
    return QIVASN_OK;
}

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
    QIVASNBuffer::TapeScope scope(out, measured ? tape : &own);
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

namespace {

// The segments of a constructed string, gathered in order.
struct Segments {
    unsigned char tag;                 // of a primitive segment
    const QIVASNPeerReading* reading;  // in a peer's BER, constructed segments are taken apart in turn
    std::vector<QIVASNCBuffer> pieces;
    unsigned char unused = 0;          // BIT STRING: the unused bits of the last segment so far
};

// A primitive segment of `tag` with a definite length at the front of
// `rest`, in a peer's BER (leading zeros allowed): the usual shape, read
// without the general header reader, as a large string comes in thousands
// of them. False for anything else, which that reader then takes.
bool plainSegment(const QIVASNCBuffer& rest, unsigned char tag, qivber::Header& h) {
    const unsigned char* p = rest.data();
    const std::size_t n = rest.length();
    if (n < 2 || p[0] != tag || p[1] == 0x80) return false;
    h = qivber::Header();
    h.tag = tag;
    h.head = 2;
    h.length = p[1];
    if (p[1] & 0x80) {
        const std::size_t count = p[1] & 0x7f;
        if (count > sizeof(std::size_t) || n - 2 < count) return false;
        h.length = 0;
        for (std::size_t i = 0; i < count; ++i) h.length = (h.length << 8) | p[2 + i];
        h.head += count;
    }
    return h.length <= n - h.head;
}

// Adds the segments in `rest`, the contents of a constructed string or of
// one of its constructed segments. A constructed segment nests one level
// deeper; every level counts towards QIVASN_MAX_DEPTH.
int gather(QIVASNCBuffer rest, Segments& out) {
    const bool bits = out.tag == qivasn_tag::BIT_STRING;
    while (!rest.empty()) {
        qivber::Header h;
        if (out.reading == nullptr || !plainSegment(rest, out.tag, h)) {
            int rc = qivber::peekHeader(out.reading, rest, h);
            if (rc != QIVASN_OK) return rc;
        }
        const QIVASNCBuffer contents(rest.data() + h.head, h.length);
        if (h.tag == out.tag) {
            if (bits) {
                // A BIT STRING segment starts with its count of unused
                // bits, and only the last may have any (X.690 8.6.4).
                if (h.length == 0 || out.unused != 0) return QIVASN_E_VALUE;
                out.unused = contents.data()[0];
            }
            if (!contents.empty()) {
                // Room for as many more of this one's size as there is
                // left, up to a bound: a short first segment says little.
                if (out.pieces.empty()) out.pieces.reserve(std::min<std::size_t>(rest.length() / h.total() + 1, 4096));
                out.pieces.push_back(contents);
            }
        } else if (out.reading != nullptr && h.tag == (out.tag | qivasn_tag::CONSTRUCTED)) {
            QIVASNDepthGuard depth;
            if (!depth.ok()) return QIVASN_E_DEPTH;
            int rc = gather(contents, out);
            if (rc != QIVASN_OK) return rc;
        } else {
            return QIVASN_E_TAG;
        }
        rest.advance(h.total());
    }
    return QIVASN_OK;
}

}  // namespace

int QIVASNObject::decode_segments(const unsigned char* content, std::size_t length) {
    // Strict DER has no constructed strings; the model takes one level of
    // primitive segments (an implicitly tagged string cannot be told from
    // an explicit tag by its framing), and a peer's BER any depth of them.
    const QIVASNPeerReading* reading = QIVASNPeerReading::current();
    Segments segments{segment_tag(), reading != nullptr && reading->covers(content) ? reading : nullptr, {}};
    int rc = gather(QIVASNCBuffer(content, length), segments);
    if (rc != QIVASN_OK) return rc;
    // One segment, the usual case, is taken as it stands.
    if (segments.pieces.empty()) return decode_content(content, 0);
    if (segments.pieces.size() == 1) return decode_content(segments.pieces[0].data(), segments.pieces[0].length());
    return decode_segment_list(segments.pieces);
}

int QIVASNObject::decode_segment_list(std::vector<QIVASNCBuffer>& list) {
    const QIVASNSegments segments(list.data(), list.size());
    // A BIT STRING segment starts with its count of unused bits (only the
    // last may have any, which gather checked); the joined value starts
    // with the last one's.
    const std::size_t skip = segment_tag() == qivasn_tag::BIT_STRING ? 1 : 0;
    QIVASNBuffer joined(security());
    joined.reserve(segments.length());
    if (skip != 0) joined.append(segments[segments.count() - 1].data()[0]);
    for (const QIVASNCBuffer& segment : segments) joined.append(segment.data() + skip, segment.length() - skip);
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
