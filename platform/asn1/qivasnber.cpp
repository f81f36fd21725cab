#include "platform/asn1/qivasnber.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/asn1/qivasnder.h"
#include "platform/asn1/qivasnobject.h"

namespace qivber {

namespace {

constexpr unsigned char kConstructed = qivasn_tag::CONSTRUCTED;

struct Raw {
    unsigned char tag = 0;
    bool indefinite = false;
    bool minimal = true;       // the definite length is in its shortest form
    std::size_t length = 0;    // contents length (0 for an indefinite one)
    std::size_t size = 0;      // identifier and length octets
};

// Reads one identifier and length from `room` bytes at `p`. The contents of
// a definite length must fit in the room.
int readHeader(const unsigned char* p, std::size_t room, Raw& h) {
    if (room < 2) return QIVASN_E_TRUNCATED;
    h = Raw();
    h.tag = p[0];
    if ((h.tag & 0x1f) == 0x1f) return QIVASN_E_TAG;
    const unsigned char first = p[1];
    h.size = 2;
    if (first == 0x80) {
        // X.690 8.1.3.2: only a constructed encoding may be indefinite.
        if (!(h.tag & kConstructed)) return QIVASN_E_LENGTH;
        h.indefinite = true;
        h.minimal = false;
        return QIVASN_OK;
    }
    if (first < 0x80) {
        h.length = first;
    } else {
        const std::size_t count = first & 0x7f;
        if (count == 0x7f) return QIVASN_E_LENGTH;  // reserved (X.690 8.1.3.5 c)
        if (room - 2 < count) return QIVASN_E_TRUNCATED;
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (length > (SIZE_MAX >> 8)) return QIVASN_E_LENGTH;
            length = (length << 8) | p[2 + i];
        }
        h.size += count;
        h.length = length;
        h.minimal = qivder::headerSize(length) == h.size;
    }
    if (h.length > room - h.size) return QIVASN_E_TRUNCATED;
    return QIVASN_OK;
}

// The universal types whose BER may be constructed from segments.
bool isStringType(unsigned char tag) {
    switch (tag & 0x1f) {
        case 3: case 4: case 7: case 12: case 18: case 19: case 20: case 21: case 22: case 23: case 24:
        case 25: case 26: case 27: case 28: case 30:
            return true;
        default:
            return false;
    }
}

bool isUniversal(unsigned char tag) { return (tag & 0xc0) == 0; }

// The segments of a BIT STRING are BIT STRINGs; those of the other string
// types are OCTET STRINGs (X.690 8.6.4, 8.7.3.2, 8.23.6).
unsigned char segmentTagOf(unsigned char tag) {
    return (tag & 0x1f) == 3 ? qivasn_tag::BIT_STRING : qivasn_tag::OCTET_STRING;
}

// One measured constructed encoding of the output, in the order they start.
struct Entry {
    std::size_t length = 0;  // its contents length
};

enum class Kind : unsigned char {
    ROOT,         // the whole input
    CONSTRUCTED,  // kept constructed
    STRING,       // a string written in primitive form: its segments joined
    SEGMENTS,     // a constructed segment inside a STRING
};

struct Frame {
    Kind kind = Kind::ROOT;
    unsigned char tag = 0;
    bool indefinite = false;
    // Definite: where the contents end. Indefinite: the most its contents
    // may take, that of the encoding around it.
    std::size_t end = 0;
    std::size_t owner = 0;     // STRING and SEGMENTS: the frame of the string joined
    std::size_t entry = 0;     // CONSTRUCTED and STRING: its Entry
    std::size_t slot = 0;      // indexing an indefinite length: its place in the index
    std::size_t start = 0;     // where the contents start
    // Measuring only:
    std::size_t produced = 0;  // contents written so far (STRING: the joined value's)
    unsigned char unused = 0;  // BIT STRING: the unused bits of the last segment so far
    std::size_t segments = 0;
    // Writing only: where a BIT STRING's unused-bits octet goes.
    std::size_t unusedAt = 0;
};

using Index = std::vector<QIVASNPeerReading::IndefiniteEnd>;

// One pass over the input. Without entries (checking) it checks the
// framing and stops at the first form to rewrite, unless it is to note
// where each indefinite length ends (an index), which takes the whole
// input; the measuring pass (no output) checks it all and fills the
// entries; the writing pass reads them back in the same order and appends
// the rewriting.
class Walker {
public:
    Walker(const QIVASNCBuffer& in, std::vector<Entry>* entries, QIVASNBuffer* out, Index* index = nullptr)
        : m_in(in.data()), m_length(in.length()), m_entries(entries), m_out(out), m_index(index) {}

    int run();
    bool changed() const { return m_changed; }
    std::size_t total() const { return m_total; }

private:
    bool measuring() const { return m_out == nullptr; }
    bool checking() const { return m_entries == nullptr; }
    int element(const Raw& h);
    int segment(const Raw& h);
    int push(Kind kind, const Raw& h);
    void close();
    // Adds an element of `size` bytes to the measure of the frame on top.
    void count(std::size_t size);

    const unsigned char* m_in;
    std::size_t m_length;
    std::vector<Entry>* m_entries;
    QIVASNBuffer* m_out;
    Index* m_index;
    std::vector<Frame> m_stack;
    std::size_t m_pos = 0;
    std::size_t m_next = 0;  // writing: the next entry to read
    bool m_changed = false;
    std::size_t m_total = 0;
};

int Walker::run() {
    m_stack.reserve(QIVASN_MAX_DEPTH + 1);
    Frame root;
    root.end = m_length;
    m_stack.push_back(root);
    for (;;) {
        // Checking needs to find only one form to rewrite.
        if (checking() && m_changed && m_index == nullptr) return QIVASN_OK;
        const Frame& top = m_stack.back();
        if (!top.indefinite && m_pos == top.end) {
            if (m_stack.size() == 1) break;
            close();
            continue;
        }
        if (top.indefinite && top.end - m_pos >= 2 && m_in[m_pos] == 0 && m_in[m_pos + 1] == 0) {
            if (m_index != nullptr) (*m_index)[top.slot].length = m_pos - top.start;
            m_pos += 2;
            close();
            continue;
        }
        Raw h;
        int rc = readHeader(m_in + m_pos, top.end - m_pos, h);
        if (rc != QIVASN_OK) return rc;
        // Tag 0 is only ever the end of an indefinite length, as two zero octets.
        if (h.tag == 0) return QIVASN_E_TAG;
        if (!h.minimal) m_changed = true;
        m_pos += h.size;
        const Kind kind = top.kind;
        rc = kind == Kind::STRING || kind == Kind::SEGMENTS ? segment(h) : element(h);
        if (rc != QIVASN_OK) return rc;
    }
    m_total = m_stack.back().produced;
    return QIVASN_OK;
}

int Walker::element(const Raw& h) {
    if (h.tag & kConstructed) {
        if (isUniversal(h.tag) && isStringType(h.tag)) {
            m_changed = true;
            return push(Kind::STRING, h);
        }
        return push(Kind::CONSTRUCTED, h);
    }
    if (measuring()) {
        count(qivder::headerSize(h.length) + h.length);
    } else {
        qivder::writeHeader(*m_out, h.tag, h.length);
        m_out->append(m_in + m_pos, h.length);
    }
    m_pos += h.length;
    return QIVASN_OK;
}

int Walker::segment(const Raw& h) {
    Frame& owner = m_stack[m_stack.back().owner];
    const unsigned char segmentTag = owner.kind == Kind::STRING ? segmentTagOf(owner.tag) : qivasn_tag::OCTET_STRING;
    if ((h.tag & ~kConstructed) != segmentTag) return QIVASN_E_TAG;
    if (h.tag & kConstructed) return push(Kind::SEGMENTS, h);
    const unsigned char* content = m_in + m_pos;
    std::size_t length = h.length;
    if (segmentTag == qivasn_tag::BIT_STRING) {
        // Each segment starts with its count of unused bits; only the last
        // may have any (X.690 8.6.4).
        if (length == 0 || content[0] > 7 || (length == 1 && content[0] != 0)) return QIVASN_E_VALUE;
        if (measuring()) {
            if (owner.segments != 0 && owner.unused != 0) return QIVASN_E_VALUE;
            owner.unused = content[0];
        }
        ++content;
        --length;
    }
    if (measuring()) {
        owner.produced += length;
        ++owner.segments;
    } else {
        m_out->append(content, length);
        if (segmentTag == qivasn_tag::BIT_STRING) m_out->data()[owner.unusedAt] = content[-1];
    }
    m_pos += h.length;
    // The segments of a large string follow one another thousands of
    // pages apart, and most are as long as this one: fetching where the
    // one after the next would start hides a good part of the wait.
    if (m_pos + h.size + h.length < m_length) __builtin_prefetch(m_in + m_pos + h.size + h.length);
    return QIVASN_OK;
}

int Walker::push(Kind kind, const Raw& h) {
    if (m_stack.size() > QIVASN_MAX_DEPTH) return QIVASN_E_DEPTH;
    const Frame& top = m_stack.back();
    Frame f;
    f.kind = kind;
    f.tag = h.tag;
    f.indefinite = h.indefinite;
    f.end = h.indefinite ? top.end : m_pos + h.length;
    f.owner = kind == Kind::SEGMENTS ? top.owner : m_stack.size();
    f.start = m_pos;
    if (h.indefinite) {
        m_changed = true;
        if (m_index != nullptr) {
            f.slot = m_index->size();
            m_index->push_back(QIVASNPeerReading::IndefiniteEnd{m_pos - h.size, 0});
        }
    }
    if (measuring()) {
        if (!checking() && kind != Kind::SEGMENTS) {
            f.entry = m_entries->size();
            m_entries->push_back(Entry());
        }
    } else if (kind != Kind::SEGMENTS) {
        const Entry& e = (*m_entries)[m_next++];
        if (kind == Kind::STRING) {
            qivder::writeHeader(*m_out, h.tag & ~kConstructed, e.length);
            if (segmentTagOf(h.tag) == qivasn_tag::BIT_STRING) {
                f.unusedAt = m_out->length();
                m_out->append(static_cast<unsigned char>(0));
            }
        } else {
            qivder::writeHeader(*m_out, h.tag, e.length);
        }
    }
    m_stack.push_back(f);
    return QIVASN_OK;
}

void Walker::count(std::size_t size) { m_stack.back().produced += size; }

void Walker::close() {
    const Frame f = m_stack.back();
    m_stack.pop_back();
    if (!measuring() || f.kind == Kind::SEGMENTS) return;
    Entry scratch;
    Entry& e = checking() ? scratch : (*m_entries)[f.entry];
    // A string joined counts as the primitive element it becomes.
    e.length = f.kind == Kind::STRING ? f.produced + (segmentTagOf(f.tag) == qivasn_tag::BIT_STRING ? 1 : 0)
                                      : f.produced;
    count(qivder::headerSize(e.length) + e.length);
}

}  // namespace

int peekHeader(const QIVASNCBuffer& in, Header& header) {
    // A header in DER is read alike in and out of a scope, and most are:
    // the scope is looked for only when one is not.
    Header h;
    if (qivder::peekHeader(in, h.tag, h.length, h.head) == QIVASN_OK) {
        header = h;
        return QIVASN_OK;
    }
    return peekHeader(QIVASNPeerReading::current(), in, header);
}

int peekHeader(const QIVASNPeerReading* reading, const QIVASNCBuffer& in, Header& header) {
    if (reading == nullptr || !reading->covers(in.data())) {
        header = Header();
        return qivder::peekHeader(in, header.tag, header.length, header.head);
    }
    Raw raw;
    int rc = readHeader(in.data(), in.length(), raw);
    if (rc != QIVASN_OK) return rc;
    Header h;
    h.tag = raw.tag;
    h.head = raw.size;
    h.length = raw.length;
    if (raw.indefinite) {
        // The framing pass found where it ends; the end-of-contents octets
        // follow the contents.
        if (!reading->indefiniteLength(in.data(), h.length)) return QIVASN_E_LENGTH;
        h.trailer = 2;
        if (h.length > in.length() - h.head || in.length() - h.head - h.length < h.trailer) return QIVASN_E_TRUNCATED;
        const unsigned char* end = in.data() + h.head + h.length;
        if (end[0] != 0 || end[1] != 0) return QIVASN_E_TAG;
    }
    header = h;
    return QIVASN_OK;
}

std::size_t countEncodings(QIVASNCBuffer in) {
    const QIVASNPeerReading* reading = QIVASNPeerReading::current();
    std::size_t count = 0;
    Header h;
    while (!in.empty() && peekHeader(reading, in, h) == QIVASN_OK) {
        in.advance(h.total());
        ++count;
    }
    return count;
}

int toDER(const QIVASNCBuffer& in, QIVASNBuffer& out, bool& changed) {
    changed = false;
    // DER framing (a DER message that failed for another reason) costs one
    // pass and no bookkeeping; what is to be rewritten is measured first.
    Walker check(in, nullptr, nullptr);
    int rc = check.run();
    if (rc != QIVASN_OK || !check.changed()) return rc;
    std::vector<Entry> entries;
    Walker measure(in, &entries, nullptr);
    rc = measure.run();
    if (rc != QIVASN_OK) return rc;
    const std::size_t start = out.length();
    out.reserve(measure.total());
    Walker write(in, &entries, &out);
    rc = write.run();
    if (rc != QIVASN_OK || out.length() - start != measure.total()) {
        out.resize(start);
        return rc != QIVASN_OK ? rc : QIVASN_E_VALUE;
    }
    changed = true;
    return QIVASN_OK;
}

}  // namespace qivber

namespace {
thread_local const QIVASNPeerReading* t_reading = nullptr;
}

QIVASNPeerReading::QIVASNPeerReading(const QIVASNCBuffer& bytes) : m_bytes(bytes), m_outer(t_reading) {
    t_reading = this;
}

void QIVASNPeerReading::walk() const {
    if (m_walked) return;
    m_walked = true;
    qivber::Walker walker(m_bytes, nullptr, nullptr, &m_ends);
    m_status = walker.run();
    if (m_status != QIVASN_OK) m_ends.clear();
}

int QIVASNPeerReading::status() const {
    walk();
    return m_status;
}

QIVASNPeerReading::~QIVASNPeerReading() { t_reading = m_outer; }

const QIVASNPeerReading* QIVASNPeerReading::current() { return t_reading; }

bool QIVASNPeerReading::covers(const unsigned char* at) const {
    // Before the pass has run nothing is known against the bytes: a read
    // that meets an indefinite length runs it (indefiniteLength).
    return (!m_walked || m_status == QIVASN_OK) && at != nullptr && m_bytes.data() != nullptr && at >= m_bytes.data() &&
           at < m_bytes.data() + m_bytes.length();
}

bool QIVASNPeerReading::indefiniteLength(const unsigned char* at, std::size_t& length) const {
    if (!covers(at)) return false;
    walk();
    if (m_status != QIVASN_OK) return false;
    const std::size_t offset = static_cast<std::size_t>(at - m_bytes.data());
    const auto found = std::lower_bound(m_ends.begin(), m_ends.end(), offset,
                                        [](const IndefiniteEnd& e, std::size_t o) { return e.at < o; });
    if (found == m_ends.end() || found->at != offset) return false;
    length = found->length;
    return true;
}

QIVASNPeerReading::Suspend::Suspend() : m_saved(t_reading) { t_reading = nullptr; }

QIVASNPeerReading::Suspend::~Suspend() { t_reading = m_saved; }
