// Reading BER. PKCS #7 peers write BER (X.690 8), which the strict reader of
// the object model refuses; toDER rewrites such an encoding into the framing
// that reader takes, in two bounded passes over the input: the first checks
// the framing and measures every constructed encoding, the second writes.
//
// The rewriting never looks inside a primitive encoding and never reorders
// anything: SET OF elements stay in the order received (the reader takes
// any order), so that what a signer encoded can still be digested as it
// was encoded.
#ifndef QIV_ASN1_QIVASNBER_H
#define QIV_ASN1_QIVASNBER_H

#include "platform/asn1/qivasnbuffer.h"

namespace qivber {

// Rewrites every encoding in `in`, one after another, with
//   - definite lengths in their minimal form (indefinite lengths ended by
//     end-of-contents octets, and long forms with leading zeros, are BER);
//   - the universal string types (BIT STRING, OCTET STRING, the character
//     strings and times) in primitive form: a constructed encoding's value
//     is its segments joined, at any depth.
// A constructed encoding of another class stays constructed, its elements
// as they are: whether OCTET STRINGs there are the segments of an
// implicitly tagged string or the elements of something else, only the
// schema can tell.
// Constructed encodings nest at most QIVASN_MAX_DEPTH deep, indefinite ones
// included; an end-of-contents that is missing, misplaced or not two zero
// octets is refused. Time and memory are linear in the input: segments are
// taken in a loop, never by recursion.
//
// On success `changed` tells whether anything had to be rewritten. When it
// did, the rewriting is appended to `out`; when not, `in` is already framed
// as DER and `out` is left as it was. On failure (a QIVASN_E_ code) `out` is
// left as it was too.
int toDER(const QIVASNCBuffer& in, QIVASNBuffer& out, bool& changed);

}  // namespace qivber

// While one lives on this thread, the object model reads a message that a
// peer wrote: a kept sequence (a certificate) keeps the DER form of what it
// read, which is what its signer signed (RFC 5280 4.1.1.3), however the
// message around it is framed. Scopes nest; a suspended one (Suspend) does
// not apply until the suspension ends.
class QIVASNPeerReading {
public:
    QIVASNPeerReading();
    ~QIVASNPeerReading();
    QIVASNPeerReading(const QIVASNPeerReading&) = delete;
    QIVASNPeerReading& operator=(const QIVASNPeerReading&) = delete;

    // The innermost scope of this thread, or null.
    static const QIVASNPeerReading* current();

    // Reads on this thread as outside any scope, for as long as it lives:
    // for bytes of the library's own making read in the middle of a message.
    class Suspend {
    public:
        Suspend();
        ~Suspend();
        Suspend(const Suspend&) = delete;
        Suspend& operator=(const Suspend&) = delete;

    private:
        const QIVASNPeerReading* m_saved;
    };

private:
    const QIVASNPeerReading* m_outer;
};

#endif
