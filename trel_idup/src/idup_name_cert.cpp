// Names from token labels and certificates; recipient certificates;
// decoding a certificate into its names.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/x509/qivasnutility.h"
#include "platform/x509/qivasnx509certificate.h"
#include "trel_gssenv/src/cconmanager.h"
#include "trel_gssenv/src/credmanager.h"
#include "trel_gssenv/src/keyrecord.h"
#include "trel_idup/src/trel_frame.h"
#include "trel_name/src/internal_name.h"

// Turns outside input into internal names and takes certificates apart into text. The certificate
// routes all end in certificateName, which pairs a key record with the fixed placeholder text,
// while a token label becomes the name's own text and has no record attached here. A recipient
// certificate is looked up in the credential's container first and asked of the application's
// callback second, and whichever source supplied it, it must pass validateCert before a name is
// made. Names reach the caller by releasing a unique_ptr as the last step, so a failure before
// that frees the half-built object.
TREL_TRACE_UNIT("./trel_idup/src/idup_name");

namespace {

// The text every certificate name carries ("x", LF, "xxx" and a NUL,
// length 6): it names no key database; the attached record says it all.
char kPlaceholder[] = "x\nxxx";
// The length is the array's sizeof, so the terminating NUL is counted. Every certificate name is
// given this same text and can be told from another only by its record.
gss_buffer_desc placeholder() { return gss_buffer_desc{sizeof kPlaceholder, kPlaceholder}; }

// A view of a name text without one terminating NUL.
QIVASNCBuffer textView(const gss_buffer_desc& b) {
    // The view points into the caller's bytes and must not outlive them. "abc" plus NUL with
    // length 4 gives 3 bytes; with two trailing NULs just the last is dropped. The n != 0 test
    // keeps an empty buffer from being read at index -1.
    const unsigned char* bytes = static_cast<const unsigned char*>(b.value);
    std::size_t n = b.length;
    if (n != 0 && bytes[n - 1] == 0) --n;
    return QIVASNCBuffer(bytes, n);
}

// Runs a block that handles certificates: a platform exception gives
// TREL_S_BAD_CERTIFICATE (after it is traced), an allocation failure
// TREL_S_NO_MEMORY.
template <class Fn>
[[nodiscard]] OM_uint32 guarded(Fn&& fn) {
    return trelCatch({{TREL_S_BAD_CERTIFICATE}, {TREL_S_NO_MEMORY}}, std::forward<Fn>(fn));
}

// Attaches `record` to a new certificate name and hands the name out.
[[nodiscard]] OM_uint32 certificateName(std::unique_ptr<TRELKeyRecord> record, gss_name_t* output) {
    std::unique_ptr<QIVTRELInternalName> name(new QIVTRELInternalName);
    // release() passes the raw record to the name, so from here the name is the one object left to
    // clean up if Set fails.
    name->SetKeyRecord(record.release());
    gss_buffer_desc text = placeholder();
    OM_uint32 status = name->Set(TRELGetOID(TREL_OID_NT_USER_NAME), &text);
    // The output is written on success alone; on failure the caller's variable keeps its old
    // value.
    if (status == TREL_S_SUCCESS) *output = reinterpret_cast<gss_name_t>(name.release());
    return status;
}

// A malloc'd copy of `n` bytes (and a NUL when `terminate`) into `out`.
void giveBytes(gss_buffer_t out, const void* bytes, std::size_t n, bool terminate) {
    // At least one byte is requested, because malloc(0) may return null and would then be taken
    // for a failed allocation. An empty serial number therefore yields a non-null value with
    // length 0.
    void* value = std::malloc(n + (terminate ? 1 : 0) + (n == 0 && !terminate ? 1 : 0));
    if (value == nullptr) throw std::bad_alloc();
    if (n != 0) std::memcpy(value, bytes, n);
    if (terminate) static_cast<char*>(value)[n] = '\0';
    out->value = value;
    // The NUL counts in the length: a text of 4 characters is reported as 5. What `out` held
    // before is overwritten without being freed.
    out->length = n + (terminate ? 1 : 0);
}

}  // namespace

extern "C" {

TREL_API OM_uint32 qivtrel_import_name(gss_buffer_t input, int form, gss_name_t* output_name) {
    TREL_SCOPE("qivtrel_import_name");
    return trelStatusFrame([&]() -> OM_uint32 {
        if (output_name == nullptr || input == nullptr || input->value == nullptr) return TREL_S_BAD_ARGUMENT;
        switch (form) {
            case TREL_NAME_FORM_TOKEN_LABEL: {
                std::unique_ptr<QIVTRELInternalName> name(new QIVTRELInternalName);
                // The label route runs outside guarded(), so an exception here reaches the status
                // frame and is not turned into TREL_S_BAD_CERTIFICATE.
                name->labelOnly = true;
                OM_uint32 status = name->Set(TRELGetOID(TREL_OID_NT_USER_NAME), input);
                if (status == TREL_S_SUCCESS) *output_name = reinterpret_cast<gss_name_t>(name.release());
                return status;
            }
            case TREL_NAME_FORM_DER:
            case TREL_NAME_FORM_BASE64:
                return guarded([&]() -> OM_uint32 {
                    QIVASNCBuffer bytes(static_cast<const unsigned char*>(input->value), input->length);
                    // DER and Base64 share this path; the flag alone tells the record which
                    // encoding it was given. The record takes its own copy, so the caller may free
                    // the input after the call.
                    std::unique_ptr<TRELKeyRecord> record(new TRELKeyRecord(bytes, form == TREL_NAME_FORM_BASE64));
                    return certificateName(std::move(record), output_name);
                });
            default:
                return TREL_S_BAD_NAME_TYPE;
        }
    });
}

TREL_API OM_uint32 qivtrel_import_recipient_cert(gss_cred_id_t credential, gss_buffer_t subject, gss_buffer_t issuer,
                                                 gss_buffer_t serial_number, void* context,
                                                 TRELRecipientCertCallback callback, gss_name_t* output_name) {
    TREL_SCOPE("qivtrel_import_recipient_cert");
    return trelStatusFrame([&]() -> OM_uint32 {
        const crElement* cred = reinterpret_cast<const crElement*>(credential);
        // Issuer, serial number and callback are optional and so are not tested here; the subject
        // is the one search key that must be present.
        if (cred == nullptr || subject == nullptr || subject->value == nullptr || subject->length == 0 ||
            output_name == nullptr)
            return TREL_S_BAD_ARGUMENT;
        // The container is reached through the credential's share, which
        // outlives its handle.
        const std::shared_ptr<TRELCredContainer>& container = cred->crContainer;
        if (container == nullptr) return TREL_S_BAD_ARGUMENT;

        QIVASNCBuffer subjectView = textView(*subject);
        QIVASNCBuffer issuerView, serialView;
        // Issuer and serial number work as a pair. An issuer without a serial number is refused,
        // and a serial number without an issuer is left out of the container search, which then
        // goes by subject alone with both views empty.
        if (issuer != nullptr && issuer->value != nullptr && issuer->length != 0) {
            issuerView = textView(*issuer);
            if (serial_number == nullptr || serial_number->value == nullptr || serial_number->length == 0)
                return TREL_S_BAD_ARGUMENT;
            // The serial number is binary, so it does not go through textView: the bytes 01 00
            // must stay two bytes, since the trailing zero is part of the value.
            serialView = QIVASNCBuffer(static_cast<const unsigned char*>(serial_number->value), serial_number->length);
        }
        return guarded([&]() -> OM_uint32 {
            // `found` keeps the container's record, whose certificate is
            // read below, alive until the copy is made.
            std::shared_ptr<const TRELKeyRecord> found;
            OM_uint32 status =
                QIVTRELCConManager::getRecipientCert(container, subjectView, issuerView, serialView, found);
            QIVASNCBuffer certificate;
            if (status == TREL_S_SUCCESS) found->getCertificate(certificate);
            // The application is asked only when the search ended in "no certificate"; any other
            // failure is returned as it stands. The callback receives the caller's original
            // buffers, not the trimmed views. Unless it sets both a pointer and a length other
            // than zero, the status stays TREL_S_NO_RECIPIENT_CERT.
            if (status == TREL_S_NO_RECIPIENT_CERT && callback != nullptr) {
                void* bytes = nullptr;
                OM_uint32 length = 0;
                callback(context, subject, issuer, serial_number, &bytes, &length);
                if (bytes != nullptr && length != 0) {
                    certificate = QIVASNCBuffer(static_cast<const unsigned char*>(bytes), length);
                    status = TREL_S_SUCCESS;
                }
            }
            if (status != TREL_S_SUCCESS) return status;
            // The record copies the bytes, so nothing is kept of the
            // container's or the application's memory.
            std::unique_ptr<TRELKeyRecord> record(new TRELKeyRecord(certificate, false));
            QIVASNx509Certificate decoded;
            // The record's copy is what gets decoded and validated, so the bytes checked are the
            // bytes the name will carry.
            if (record->getCertificate(decoded) != QIVASN_OK || !QIVTRELCConManager::validateCert(*container, decoded))
                return TREL_S_CERT_INVALID;
            return certificateName(std::move(record), output_name);
        });
    });
}

TREL_API OM_uint32 qivtrel_decode_cert(gss_buffer_t certificate, gss_buffer_t subject, gss_buffer_t issuer,
                                       gss_buffer_t serial_number) {
    return trelStatusFrame([&]() -> OM_uint32 {
        if (certificate == nullptr || certificate->value == nullptr || subject == nullptr || issuer == nullptr ||
            serial_number == nullptr)
            return TREL_S_BAD_ARGUMENT;
        return guarded([&]() -> OM_uint32 {
            QIVASNx509Certificate cert;
            QIVASNCBuffer view(static_cast<const unsigned char*>(certificate->value), certificate->length);
            // Bytes that do not decode are reported through this return value, before any of the
            // three outputs has been touched.
            if (qivasn_decode_all(cert, view) != QIVASN_OK) return TREL_S_BAD_CERTIFICATE;
            QIVString subjectText = QIVASNUtility::getRFC2253String(cert.getSubject(), false, QIVASN_STRREP_UTF8);
            QIVString issuerText = QIVASNUtility::getRFC2253String(cert.getIssuer(), false, QIVASN_STRREP_UTF8);
            const unsigned char* serial = nullptr;
            unsigned long serialLength = 0;
            // `serial` is set to memory that is not owned here, so `cert` has to stay alive until
            // giveBytes has copied it.
            cert.getSerialNumber().get_value(serial, serialLength);
            // The two texts are handed out with a counted NUL and the serial number without one.
            // This matches what qivtrel_import_recipient_cert takes: "CN=A" leaves here with
            // length 5 and textView cuts it back to 4, while the serial number is used byte for
            // byte.
            giveBytes(subject, subjectText.c_str(), subjectText.length(), true);
            giveBytes(issuer, issuerText.c_str(), issuerText.length(), true);
            giveBytes(serial_number, serial, serialLength, false);
            return TREL_S_SUCCESS;
        });
    });
}

}  // extern "C"
