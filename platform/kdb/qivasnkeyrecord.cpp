/*
 * Turns the raw bytes of one database entry into decoded objects: the label first, then the
 * certificate, then the encrypted key if there is one. The first part that fails throws, so a
 * half-decoded record never reaches the caller.
 */
#include "platform/kdb/qivasnkeyrecord.h"

#include "platform/kdb/qivdberror.h"
#include "platform/kdb/qivdbpkcs12.h"
#include "platform/sys/qivexception.h"

namespace {

// Reads exactly one encoding from `der` into `object`.
void decodeAll(QIVASNObject& object, const QIVBuffer& der, const char* message) {
    // Reading moves `view` past the bytes it consumes, so anything left over is trailing data and
    // is refused.
    QIVASNCBuffer view = der.get();
    if (object.read(view) != 0 || !view.empty()) QIV_THROW(QIVDB_E_FORMAT, message);
}

}  // namespace

QIVASNKeyRecord::QIVASNKeyRecord(const qivdb::RecordData& data) {
    static const unsigned char kNoText[] = "";
    const unsigned char* label = data.label.empty() ? kNoText : reinterpret_cast<const unsigned char*>(data.label.data());
    if (m_label.set_value(label, data.label.size()) != 0) QIV_THROW(QIVDB_E_FORMAT, "record label is not UTF-8");
    decodeAll(m_certificate, data.certificate, "record certificate does not decode");
    if (data.hasKey) {
        m_encryptedKey = std::make_unique<QIVASNEncryptedPrivateKeyInfo>();
        decodeAll(*m_encryptedKey, data.encryptedKey, "record private key does not decode");
    }
}

QIVASNKeyRecord::~QIVASNKeyRecord() = default;
