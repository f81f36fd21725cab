// The internal form of a gss_name_t: a line-feed separated text naming a key
// database path and labels, one token label, a certificate (with its key
// record attached) or a signer.
#ifndef TREL_NAME_INTERNAL_NAME_H
#define TREL_NAME_INTERNAL_NAME_H

#include "platform/asn1/qivasnbuffer.h"
#include "trel_idup.h"
#include "trel_keyrecordref.h"

// The cursor value of Read after the last label.
constexpr unsigned long TREL_NAME_CURSOR_END = 0xFFFFFFFFul;

// The text that makes a name the anonymous name.
constexpr char TREL_ANONYMOUS_NAME[] = "!@#$%&:TREL-ANONYMOUS:!@#$%&";

class QIVTRELInternalName {
public:
    QIVTRELInternalName();
    ~QIVTRELInternalName();
    QIVTRELInternalName(const QIVTRELInternalName&) = delete;

    OM_uint32 Clean();
    // Gives a new name its text. Only the user-name type (or none) is taken:
    // TREL_S_SUCCESS, TREL_S_BAD_ARGUMENT (no text), TREL_S_BAD_NAME_TYPE
    // (another type; wins over TREL_S_BAD_ARGUMENT), TREL_S_NO_MEMORY.
    OM_uint32 Set(gss_OID type, gss_buffer_t buffer);
    OM_uint32 Set(gss_OID type, const QIVASNBuffer& buffer);
    // The name's type: the table's own descriptor, user name when unset.
    gss_OID GetNameType();
    // The text before the first separator, with a NUL counted in its length.
    OM_uint32 GetDatabasePath(gss_buffer_t out);
    // The next label (NUL counted in the length); `cursor` starts at 0 and
    // ends at TREL_NAME_CURSOR_END. TREL_S_SUCCESS, TREL_S_NO_MORE_LABELS,
    // TREL_S_BAD_ARGUMENT, TREL_S_NO_MEMORY.
    OM_uint32 Read(gss_buffer_t out, unsigned long& cursor);
    OM_uint32 Read(QIVASNBuffer* out, unsigned long& cursor);
    // One new name per label, "path\nlabel", chained through next; null when
    // there is no label or memory ran out.
    QIVTRELInternalName* CopyExpandedName();
    OM_uint32 ChangeExternalName(const char* text);
    QIVTRELInternalName* GetNextMember();
    OM_uint32 SetNextMember(QIVTRELInternalName* member);
    // Same length, same text over it, same type descriptor.
    bool operator==(const QIVTRELInternalName& other) const;
    // Copies text, length, type and label flag, and shares the key record.
    QIVTRELInternalName& operator=(const QIVTRELInternalName& other);
    // Attaches a record made from certificate bytes; the name's holder owns
    // it from now on. Callers include the record's definition.
    template <class Record = TRELKeyRecord>
    void SetKeyRecord(Record* record) {
        keyRecordRef.set(record, [](TRELKeyRecord* r) { delete static_cast<Record*>(r); });
    }
    TRELKeyRecord* GetKeyRecord() const;

    char separator;
    bool labelOnly;
    gss_OID nameType;
    OM_uint32 length;
    char* text;
    QIVTRELInternalName* next;

private:
    TRELKeyRecordRef keyRecordRef;
};

#endif
