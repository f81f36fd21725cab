/*
 * Reads, checks and writes strict DER framing. Reading rests on one header parser, which the
 * encoding counter, the recursive validator and the path walk for growing an empty primitive all
 * use, so they accept the same headers. Writing goes through one header encoder, whose size
 * calculation must agree with it octet for octet. The sorting code works on encodings already
 * written and moves them only when a first pass finds two out of order.
 */
#include "platform/asn1/qivasnder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/asn1/qivasnobject.h"

namespace qivder {

// The output arguments are assigned only after the last check, so on an error the caller's
// variables keep what they held.
int peekHeader(const QIVASNCBuffer& in, unsigned char& tag, std::size_t& contentLength,
               std::size_t& headerLength) {
    const unsigned char* p = in.data();
    std::size_t n = in.length();
    if (n < 2) return QIVASN_E_TRUNCATED;
    unsigned char t = p[0];
    // Low bits all set announce a tag number that continues in further octets, which would shift
    // the length from p[1].
    if ((t & 0x1f) == 0x1f) return QIVASN_E_TAG;
    std::size_t len;
    std::size_t pos = 2;
    unsigned char first = p[1];
    if (first < 0x80) {
        len = first;
    } else {
        std::size_t count = first & 0x7f;
        // 0x80 is the indefinite form, which DER forbids; more than four
        // length octets can only describe something we would refuse anyway.
        if (count == 0 || count > 4) return QIVASN_E_LENGTH;
        // This must come before p[2] is looked at: so far only two octets are known to exist.
        if (n < 2 + count) return QIVASN_E_TRUNCATED;
        if (p[2] == 0) return QIVASN_E_LENGTH;
        len = 0;
        // Big-endian: 82 01 2C gives count 2 and len 0x012C, which is 300. At most four octets are
        // shifted in, so a 32-bit size cannot overflow.
        for (std::size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
        // 81 7F is refused, since 127 fits the short form.
        if (len < 0x80) return QIVASN_E_LENGTH;
        pos += count;
    }
    // Written as a subtraction because pos is at most n here, whereas pos + len could wrap around.
    if (len > n - pos) return QIVASN_E_TRUNCATED;
    tag = t;
    contentLength = len;
    headerLength = pos;
    return QIVASN_OK;
}

std::size_t countEncodings(QIVASNCBuffer in) {
    std::size_t count = 0;
    unsigned char tag;
    std::size_t contentLength, headerLength;
    while (!in.empty() && peekHeader(in, tag, contentLength, headerLength) == QIVASN_OK) {
        // The header check guarantees that this stays within the input, and a header has at least
        // two octets, so the loop ends.
        in.advance(headerLength + contentLength);
        ++count;
    }
    return count;
}

// Contents of 300 octets need 4: the tag, 82, 01 and 2C.
std::size_t headerSize(std::size_t contentLength) {
    std::size_t size = 2;
    if (contentLength >= 0x80)
        for (std::size_t l = contentLength; l != 0; l >>= 8) ++size;
    return size;
}

namespace {
// Fills `head` (room for 10 octets) with an identifier and a minimal
// definite length; returns how many octets that took.
std::size_t encodeHeader(unsigned char* head, unsigned char tag, std::size_t contentLength) {
    std::size_t n = 0;
    head[n++] = tag;
    if (contentLength < 0x80) {
        head[n++] = static_cast<unsigned char>(contentLength);
    } else {
        // Filled lowest octet first, then emptied backwards to give the big-endian order of the
        // wire.
        unsigned char bytes[sizeof(std::size_t)];
        std::size_t count = 0;
        for (std::size_t l = contentLength; l != 0; l >>= 8) bytes[count++] = static_cast<unsigned char>(l & 0xff);
        head[n++] = static_cast<unsigned char>(0x80 | count);
        while (count != 0) head[n++] = bytes[--count];
    }
    return n;
}
}  // namespace

void writeHeader(QIVASNBuffer& out, unsigned char tag, std::size_t contentLength) {
    unsigned char head[10];
    out.append(head, encodeHeader(head, tag, contentLength));
}

void insertHeader(QIVASNBuffer& out, std::size_t start, unsigned char tag) {
    std::size_t contentLength = out.length() - start;
    unsigned char header[10];
    std::size_t head = encodeHeader(header, tag, contentLength);
    out.resize(out.length() + head);
    // Taken after the resize, which may move the storage. The contents then shift by a memmove, as
    // old and new places overlap.
    unsigned char* p = out.data() + start;
    std::memmove(p + head, p, contentLength);
    std::memcpy(p, header, head);
}

namespace {
// Recurses with checkEncoding, one nesting level per call pair. Empty contents are valid.
int checkContents(const unsigned char* p, std::size_t n) {
    QIVASNCBuffer rest(p, n);
    while (!rest.empty()) {
        std::size_t total;
        int rc = checkEncoding(rest, total);
        if (rc != QIVASN_OK) return rc;
        rest.advance(total);
    }
    return QIVASN_OK;
}
}  // namespace

int checkEncoding(const QIVASNCBuffer& in, std::size_t& total) {
    unsigned char tag;
    std::size_t len, head;
    int rc = peekHeader(in, tag, len, head);
    if (rc != QIVASN_OK) return rc;
    if ((tag & 0xc0) == 0) {
        // Universal class: DER has no end-of-contents octets, no constructed
        // strings and no primitive SEQUENCE or SET.
        unsigned char number = tag & 0x1f;
        bool constructed = (tag & 0x20) != 0;
        // The types that must be constructed here, by number: 0x30 has number 0x10 and the
        // constructed bit, so it passes, while 0x10 alone is refused.
        bool mustConstruct = number == 0x10 || number == 0x11 || number == 0x08 || number == 0x0b;
        if (number == 0 || constructed != mustConstruct) return QIVASN_E_TAG;
    }
    if (tag & 0x20) {
        // Held until the contents are checked, so the count follows the nesting and not the number
        // of siblings.
        QIVASNDepthGuard depth;
        if (!depth.ok()) return QIVASN_E_DEPTH;
        rc = checkContents(in.data() + head, len);
        if (rc != QIVASN_OK) return rc;
    }
    total = head + len;
    return QIVASN_OK;
}

bool growEmpty(const QIVASNCBuffer& der, std::size_t at, std::size_t length, QIVASNBuffer& out,
               std::size_t& outerHead) {
    // The encodings from the outermost down to the empty primitive.
    struct Level {
        std::size_t start, head, length;
        unsigned char tag;
    };
    std::vector<Level> path;
    std::size_t pos = 0, end = der.length();
    for (;;) {
        unsigned char tag;
        std::size_t len, head;
        if (peekHeader(QIVASNCBuffer(der.data() + pos, end - pos), tag, len, head) != QIVASN_OK) return false;
        // The outermost encoding must fill der exactly, with nothing after it.
        if (path.empty() && head + len != der.length()) return false;
        if (pos == at) {
            if ((tag & qivasn_tag::CONSTRUCTED) || len != 0) return false;
            path.push_back(Level{pos, head, 0, tag});
            break;
        }
        const std::size_t contents = pos + head, stop = contents + len;
        // An offset inside this header, or at or past the end of its contents, cannot be the start
        // of a nested encoding.
        if (!(tag & qivasn_tag::CONSTRUCTED) || path.size() >= QIVASN_MAX_DEPTH || at < contents || at >= stop)
            return false;
        path.push_back(Level{pos, head, len, tag});
        // Down into the element that holds `at`.
        std::size_t child = contents;
        for (;;) {
            unsigned char childTag;
            std::size_t childLength, childHead;
            if (peekHeader(QIVASNCBuffer(der.data() + child, stop - child), childTag, childLength, childHead) !=
                QIVASN_OK)
                return false;
            // This child spans the offset. If the offset falls inside its header, the next round
            // refuses it.
            if (at < child + childHead + childLength) break;
            child += childHead + childLength;
        }
        pos = child;
        end = stop;
    }
    // Each contents grows by what the encoding inside it grows by.
    std::vector<std::size_t> grown(path.size());
    grown.back() = length;
    // From the inside out, because a longer content can lengthen its own header too. For 30 02 04
    // 00 with at 2 and length 200, the inner header grows from 2 to 3 octets, so the outer
    // contents become 2 - 2 + 3 + 200 = 205.
    for (std::size_t i = path.size() - 1; i-- > 0;) {
        const Level& inner = path[i + 1];
        grown[i] = path[i].length - (inner.head + inner.length) + headerSize(grown[i + 1]) + grown[i + 1];
    }
    // Nothing is appended before this point, which is why a false return leaves the output
    // untouched.
    for (std::size_t i = 0; i < path.size(); ++i) {
        writeHeader(out, path[i].tag, grown[i]);
        if (i + 1 < path.size()) {
            const std::size_t from = path[i].start + path[i].head;
            // The siblings that precede the next level are copied unchanged.
            out.append(der.data() + from, path[i + 1].start - from);
        }
    }
    outerHead = headerSize(grown[0]);
    return true;
}

// With the padding, 01 and 01 00 compare equal, while 01 02 is greater than 01.
int compareEncodings(const unsigned char* a, std::size_t aLength, const unsigned char* b, std::size_t bLength) {
    std::size_t n = aLength < bLength ? aLength : bLength;
    int c = n ? std::memcmp(a, b, n) : 0;
    if (c != 0) return c < 0 ? -1 : 1;
    // The padding is zeros: the longer one is greater unless its tail is zero.
    const unsigned char* tail = aLength > bLength ? a + n : b + n;
    std::size_t tailLength = (aLength > bLength ? aLength : bLength) - n;
    for (std::size_t i = 0; i < tailLength; ++i)
        if (tail[i] != 0) return aLength > bLength ? 1 : -1;
    return 0;
}

void sortParts(QIVASNBuffer& out, std::size_t start, const std::size_t* ends, std::size_t count,
               QIVASNSecurityType security) {
    if (count < 2 || out.is_measuring()) return;
    const unsigned char* base = out.data() + start;
    // Encodings read from DER are in order already: that is found without
    // a list of the parts, which a large SET OF would otherwise allocate.
    bool inOrder = true;
    // With ends 3, 5 and 9, the first round compares octets 0 to 2 with 3 to 4, the second 3 to 4
    // with 5 to 8.
    for (std::size_t i = 1; i < count && inOrder; ++i) {
        const std::size_t previous = i == 1 ? 0 : ends[i - 2];
        inOrder = compareEncodings(base + previous, ends[i - 1] - previous, base + ends[i - 1], ends[i] - ends[i - 1]) <= 0;
    }
    if (inOrder) return;
    struct Part {
        std::size_t offset, length;
    };
    std::vector<Part> parts;
    parts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i == 0 ? 0 : ends[i - 1];
        parts.push_back(Part{offset, ends[i] - offset});
    }
    // Only offsets are sorted; the lambda reads the octets through base, so the output must not
    // change until the sort is done.
    std::stable_sort(parts.begin(), parts.end(), [base](const Part& a, const Part& b) {
        return compareEncodings(base + a.offset, a.length, base + b.offset, b.length) < 0;
    });
    QIVASNBuffer written(security);
    // The parts are written back over their own source, so they have to be read from this copy.
    written.append(base, ends[count - 1]);
    unsigned char* to = out.data() + start;
    for (const Part& p : parts) {
        std::memcpy(to, written.data() + p.offset, p.length);
        to += p.length;
    }
}

}  // namespace qivder
