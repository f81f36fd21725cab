// Base64 decoding through OpenSSL's decoder, which skips line breaks and
// other white space and stops at the '=' padding. The decoder also takes a
// '-' as the end of the text (PEM's end line) and ignores what follows; that
// is refused here, so that nothing after it passes unread.
#include <openssl/evp.h>

#include <climits>
#include <cstring>

#include "platform/crypto/qivkryerror.h"
#include "platform/crypto/qivkryinternal.h"
#include "platform/crypto/qivkryossl.h"
#include "platform/crypto/qivkryutility.h"
#include "platform/sys/qivexception.h"

using namespace qivkry;

QIVBuffer QIVKRYUtility::decodeData_BASE64(const QIVASNCBuffer& text, const QIVKRYAlgorithmFactory*) {
    QIVBuffer result;
    if (text.empty()) return result;
    if (text.length() > static_cast<std::size_t>(INT_MAX)) QIV_THROW(QIVKRY_E_DATA_LENGTH, "Base64 text too long");
    if (std::memchr(text.data(), '-', text.length()) != nullptr) QIV_THROW(QIVKRY_E_DECODE, "not Base64 text");
    EncodeCtxPtr ctx(EVP_ENCODE_CTX_new());
    if (!ctx) QIVKRY_THROW(QIVKRY_E_CRYPTO, "no Base64 context");
    EVP_DecodeInit(ctx.get());
    // Three bytes for every four characters, rounded up, is always enough.
    result.bytes().resize(text.length() / 4 * 3 + 3);
    int written = 0;
    int total = 0;
    if (EVP_DecodeUpdate(ctx.get(), result.getValue(), &written, text.data(), static_cast<int>(text.length())) < 0)
        QIVKRY_THROW(QIVKRY_E_DECODE, "not Base64 text");
    total = written;
    if (EVP_DecodeFinal(ctx.get(), result.getValue() + total, &written) != 1)
        QIVKRY_THROW(QIVKRY_E_DECODE, "Base64 text ends in the middle of a group");
    total += written;
    shrink(result, static_cast<std::size_t>(total));
    return result;
}
