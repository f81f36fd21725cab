// The RC2 parameter version of RFC 2268 section 6, both ways: what the
// enveloped layer writes for an effective key size, and what a message's
// version says about the key it was made with.
#ifndef TREL_PKCS7_PKCS7RC2_H
#define TREL_PKCS7_PKCS7RC2_H

// The version for 1 to 1024 effective key bits: the table entry below 256,
// the number of bits itself from 256 on.
long trelRC2Version(unsigned effectiveKeyBits);
// The effective key bits (1 to 1024) a version stands for; 0 when it stands
// for none (versions below 256 that are no table entry of 1 to 255 bits,
// or above 1024).
unsigned trelRC2EffectiveBits(long version);

#endif
