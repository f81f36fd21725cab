/*
 * Turns DER bytes into a tree of nodes by recursive descent and writes such a tree back. Lengths
 * are not stored in the nodes: encoding works from the leaves up and derives each length from the
 * contents just built, so a change deep in the tree carries through to the enclosing headers. The
 * parser is strict about bounds, while the encoder can be told to write BER forms.
 */
#include "support/tlv.h"

#include <stdexcept>

namespace trel_tlv {

namespace {

// Without padding, 5 becomes 05 and 300 becomes 82 01 2C. With pad 2, 5 takes the long form 83 00
// 00 05.
void appendLength(Bytes& out, std::size_t length, unsigned pad) {
    if (length < 0x80 && pad == 0) {
        out.push_back(static_cast<unsigned char>(length));
        return;
    }
    Bytes be(pad, 0);
    // Inserting right after the padding puts later, more significant octets in front, which gives
    // big-endian order.
    for (std::size_t l = length; l != 0; l >>= 8) be.insert(be.begin() + pad, static_cast<unsigned char>(l));
    out.push_back(static_cast<unsigned char>(0x80 | be.size()));
    out.insert(out.end(), be.begin(), be.end());
}

// Moves p past the TLV it reads. A child gets its parent's contents end as its limit, so it cannot
// run into the parent's sibling.
Node parseOne(const unsigned char*& p, const unsigned char* end, unsigned depth) {
    if (depth > 100) throw std::runtime_error("tlv: too deep");
    if (end - p < 2) throw std::runtime_error("tlv: truncated header");
    Node node;
    node.tag = *p++;
    if ((node.tag & 0x1f) == 0x1f) throw std::runtime_error("tlv: high tag number");
    std::size_t length = *p++;
    if (length & 0x80) {
        std::size_t n = length & 0x7f;
        // n is 0 for the octet 0x80, so indefinite lengths are refused here although encode can
        // write them.
        if (n == 0 || n > sizeof(std::size_t) || static_cast<std::size_t>(end - p) < n)
            throw std::runtime_error("tlv: bad length");
        length = 0;
        while (n-- > 0) length = (length << 8) | *p++;
    }
    // Compared as a remaining count, before p + length is formed, so a huge length cannot move the
    // pointer out of the buffer.
    if (static_cast<std::size_t>(end - p) < length) throw std::runtime_error("tlv: truncated contents");
    const unsigned char* contentEnd = p + length;
    if (node.constructed()) {
        while (p < contentEnd) node.children.push_back(parseOne(p, contentEnd, depth + 1));
    } else {
        node.value.assign(p, contentEnd);
        p = contentEnd;
    }
    return node;
}

}  // namespace

Bytes Node::contents() const {
    if (!constructed()) return value;
    Bytes out;
    for (const Node& c : children) {
        Bytes e = c.encode();
        out.insert(out.end(), e.begin(), e.end());
    }
    return out;
}

Bytes Node::encode() const {
    Bytes contents = this->contents();
    Bytes out{tag};
    // The indefinite form has no length octets, so padLength has no effect here.
    if (indefinite) {
        out.push_back(0x80);
        out.insert(out.end(), contents.begin(), contents.end());
        out.push_back(0);
        out.push_back(0);
        return out;
    }
    appendLength(out, contents.size(), padLength);
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

Node& Node::child(unsigned char wanted) {
    for (Node& c : children)
        if (c.tag == wanted) return c;
    throw std::out_of_range("tlv: no child with that tag");
}

bool Node::has(unsigned char wanted) const {
    for (const Node& c : children)
        if (c.tag == wanted) return true;
    return false;
}

Node parse(const Bytes& der) {
    const unsigned char* p = der.data();
    const unsigned char* end = p + der.size();
    Node node = parseOne(p, end, 0);
    if (p != end) throw std::runtime_error("tlv: trailing bytes");
    return node;
}

// An empty path returns the root; an index out of range throws std::out_of_range.
Node& at(Node& root, std::initializer_list<std::size_t> path) {
    Node* node = &root;
    for (std::size_t i : path) node = &node->children.at(i);
    return *node;
}

Node primitive(unsigned char tag, Bytes value) {
    Node n;
    n.tag = tag;
    n.value = std::move(value);
    return n;
}

Node constructed(unsigned char tag, std::vector<Node> children) {
    Node n;
    n.tag = tag;
    n.children = std::move(children);
    return n;
}

}  // namespace trel_tlv
