// A small DER tree for tampering with valid messages in tests: parse, change
// one TLV (its bytes, its children, its length form), encode again with the
// lengths of every enclosing TLV recomputed.
#ifndef TREL_TESTS_SUPPORT_TLV_H
#define TREL_TESTS_SUPPORT_TLV_H

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace trel_tlv {

using Bytes = std::vector<unsigned char>;

struct Node {
    unsigned char tag = 0;     // one identifier octet (the messages use low tag numbers only)
    Bytes value;               // contents of a primitive TLV
    std::vector<Node> children;  // contents of a constructed TLV
    bool indefinite = false;   // encode with 0x80 and end-of-contents octets (BER, not DER)
    unsigned padLength = 0;    // leading zero octets in a long-form length (BER, not DER)

    bool constructed() const { return (tag & 0x20) != 0; }
    Bytes encode() const;
    // The contents octets: encode() without identifier and length.
    Bytes contents() const;
    // The index-th child; throws std::out_of_range.
    Node& operator[](std::size_t index) { return children.at(index); }
    // The first child with this tag; throws std::out_of_range.
    Node& child(unsigned char tag);
    bool has(unsigned char tag) const;
};

// Parses exactly one DER encoding (constructed tags are parsed into
// children; primitive contents are kept); throws std::runtime_error.
Node parse(const Bytes& der);
// Follows child indexes from `root`.
Node& at(Node& root, std::initializer_list<std::size_t> path);
Node primitive(unsigned char tag, Bytes value);
Node constructed(unsigned char tag, std::vector<Node> children = {});

}  // namespace trel_tlv

#endif
