#include "trel_name/src/internal_name.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "trel_status.h"
#include "trel_utils/src/trelbuffer.h"
#include "trel_utils/src/trelglobal.h"
#include "trel_utils/src/treloid.h"

TREL_TRACE_UNIT("./trel_name/src/internal_name");

QIVTRELInternalName::QIVTRELInternalName()
    : separator('\n'), labelOnly(false), nameType(nullptr), length(0), text(nullptr), next(nullptr) {
    TREL_SCOPE("QIVTRELInternalName::QIVTRELInternalName()");
}

QIVTRELInternalName::~QIVTRELInternalName() {
    TREL_SCOPE("QIVTRELInternalName::~QIVTRELInternalName()");
    Clean();
}

OM_uint32 QIVTRELInternalName::Clean() {
    TREL_SCOPE("QIVTRELInternalName::Clean()");
    nameType = nullptr;
    length = 0;
    std::free(text);
    text = nullptr;
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELInternalName::Set(gss_OID type, gss_buffer_t buffer) {
    TREL_SCOPE("QIVTRELInternalName::Set(gss_oid, gss_buffer_t)");
    OM_uint32 status = TREL_S_SUCCESS;
    if (buffer == nullptr || buffer->value == nullptr) status = TREL_S_BAD_ARGUMENT;
    // A wrong type is the better diagnosis, so it replaces a missing text.
    if (type != nullptr && !trel_gss_oid_equal(type, TRELGetOID(TREL_OID_NT_USER_NAME)))
        status = TREL_S_BAD_NAME_TYPE;
    if (status != TREL_S_SUCCESS) return status;

    TREL_MESSAGE("QIVTRELInternalName::Set() handling non-exported name");
    // The stored length is 32-bit and the copy needs one more byte.
    if (buffer->length >= 0xFFFFFFFFu) return TREL_S_BAD_ARGUMENT;
    const char* value = static_cast<const char*>(buffer->value);
    // The text stops at a NUL in the value; the stored length stays the
    // buffer's, which is what equality compares.
    char* copy = static_cast<char*>(std::calloc(buffer->length + 1, 1));
    if (copy == nullptr) return TREL_S_NO_MEMORY;
    std::size_t n = 0;
    while (n < buffer->length && value[n] != '\0') ++n;
    std::memcpy(copy, value, n);
    std::free(text);
    text = copy;
    length = static_cast<OM_uint32>(buffer->length);
    nameType = std::strcmp(text, TREL_ANONYMOUS_NAME) == 0 ? TRELGetOID(TREL_OID_NT_ANONYMOUS)
                                                           : TRELGetOID(TREL_OID_NT_USER_NAME);
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELInternalName::Set(gss_OID type, const QIVASNBuffer& buffer) {
    TREL_SCOPE("QIVTRELInternalName::Set(gss_OID, QIVASNBuffer)");
    OM_uint32 status = TREL_S_SUCCESS;
    if (buffer.data() == nullptr) status = TREL_S_BAD_ARGUMENT;
    if (type != nullptr && !trel_gss_oid_equal(type, TRELGetOID(TREL_OID_NT_USER_NAME)))
        status = TREL_S_BAD_NAME_TYPE;
    if (status != TREL_S_SUCCESS) return status;
    // The bytes are read in place: the first form copies them anyway.
    gss_buffer_desc view{buffer.length(), const_cast<unsigned char*>(buffer.data())};
    return Set(type, &view);
}

gss_OID QIVTRELInternalName::GetNameType() {
    TREL_SCOPE("QIVTRELInternalName::GetNameType()");
    return nameType != nullptr ? nameType : TRELGetOID(TREL_OID_NT_USER_NAME);
}

OM_uint32 QIVTRELInternalName::GetDatabasePath(gss_buffer_t out) {
    TREL_SCOPE("QIVTRELInternalName::GetDatabasePath()");
    if (out == nullptr || text == nullptr || text[0] == '\0' || text[0] == separator)
        return TREL_S_BAD_ARGUMENT;
    const char* end = std::strchr(text, separator);
    std::size_t n = end != nullptr ? static_cast<std::size_t>(end - text) : std::strlen(text);
    return trelGiveText(out, text, n);
}

OM_uint32 QIVTRELInternalName::Read(gss_buffer_t out, unsigned long& cursor) {
    TREL_SCOPE("QIVTRELInternalName::Read(gss_buffer_t, ulong&)");
    if (out == nullptr) return TREL_S_BAD_ARGUMENT;
    if (text == nullptr) {
        cursor = TREL_NAME_CURSOR_END;
        return TREL_S_NO_MORE_LABELS;
    }
    if (labelOnly) {
        cursor = TREL_NAME_CURSOR_END;
        return trelGiveText(out, text, std::strlen(text));
    }
    if (cursor == TREL_NAME_CURSOR_END) return TREL_S_NO_MORE_LABELS;

    std::size_t start;
    if (cursor == 0) {
        const char* first = std::strchr(text, separator);
        if (first == nullptr) {
            cursor = TREL_NAME_CURSOR_END;
            return TREL_S_NO_MORE_LABELS;
        }
        start = static_cast<std::size_t>(first - text) + 1;
    } else {
        // The cursor is an offset the caller got from us; one past the text
        // would be a caller error, and is treated as the end. The block
        // holding the text is never shorter than `length` and is zero past
        // the text, so this bound needs no walk over the whole text.
        if (cursor >= length || text[cursor] == '\0') {
            cursor = TREL_NAME_CURSOR_END;
            return TREL_S_NO_MORE_LABELS;
        }
        start = cursor;
    }
    const char* label = text + start;
    const char* end = std::strchr(label, separator);
    std::size_t n = end != nullptr ? static_cast<std::size_t>(end - label) : std::strlen(label);
    OM_uint32 status = trelGiveText(out, label, n);
    if (status != TREL_S_SUCCESS) return status;
    cursor = end != nullptr ? start + n + 1 : TREL_NAME_CURSOR_END;
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELInternalName::Read(QIVASNBuffer* out, unsigned long& cursor) {
    TREL_SCOPE("QIVTRELInternalName::Read(QIVASNBuffer *, ulong&)");
    if (out == nullptr) return TREL_S_BAD_ARGUMENT;
    gss_buffer_desc label{0, nullptr};
    OM_uint32 status = Read(&label, cursor);
    if (status == TREL_S_SUCCESS) {
        out->clear();
        out->append(static_cast<const unsigned char*>(label.value), label.length);
    }
    std::free(label.value);
    return status;
}

namespace {

struct FreeText {
    void operator()(void* text) const { std::free(text); }
};
// A text of the C allocator, freed on every way out.
using HeldText = std::unique_ptr<char, FreeText>;

// A chain of names linked through their next members, deleted as a whole.
struct DeleteChain {
    void operator()(QIVTRELInternalName* head) const {
        while (head != nullptr) {
            QIVTRELInternalName* n = head->next;
            delete head;
            head = n;
        }
    }
};

// A copy of `source` whose text is the path's first `pathLength` bytes, the
// source's separator and the label (which carries its NUL); null when
// memory runs out.
std::unique_ptr<QIVTRELInternalName> expandedCopy(const QIVTRELInternalName& source, const gss_buffer_desc& path,
                                                  std::size_t pathLength, const gss_buffer_desc& label) {
    std::unique_ptr<QIVTRELInternalName> name(new (std::nothrow) QIVTRELInternalName);
    HeldText expanded(static_cast<char*>(std::malloc(pathLength + 1 + label.length)));
    if (name == nullptr || expanded == nullptr) return nullptr;
    try {
        *name = source;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(expanded.get(), path.value, pathLength);
    expanded.get()[pathLength] = source.separator;
    std::memcpy(expanded.get() + pathLength + 1, label.value, label.length);
    if (name->ChangeExternalName(expanded.get()) != TREL_S_SUCCESS) return nullptr;
    return name;
}

}  // namespace

QIVTRELInternalName* QIVTRELInternalName::CopyExpandedName() {
    TREL_SCOPE("QIVTRELInternalName::CopyExpandedName()");
    gss_buffer_desc path{0, nullptr};
    // A text that begins with the separator has no path; nothing can be
    // expanded from it.
    OM_uint32 status = GetDatabasePath(&path);
    if (status != TREL_S_SUCCESS) {
        if (status == TREL_S_NO_MEMORY) TREL_MESSAGE("QIVTRELInternalName::CopyExpandedName() ran out of memory.");
        return nullptr;
    }
    HeldText heldPath(static_cast<char*>(path.value));
    const std::size_t pathLength = path.length - 1;

    std::unique_ptr<QIVTRELInternalName, DeleteChain> head;
    QIVTRELInternalName* tail = nullptr;
    unsigned long cursor = 0;
    do {
        gss_buffer_desc label{0, nullptr};
        status = Read(&label, cursor);
        if (status != TREL_S_SUCCESS) break;
        HeldText heldLabel(static_cast<char*>(label.value));
        std::unique_ptr<QIVTRELInternalName> name = expandedCopy(*this, path, pathLength, label);
        if (name == nullptr) {
            status = TREL_S_NO_MEMORY;
            break;
        }
        if (tail == nullptr)
            head.reset(name.get());
        else
            tail->next = name.get();
        tail = name.release();
    } while (cursor != TREL_NAME_CURSOR_END);
    if (status == TREL_S_NO_MORE_LABELS) TREL_MESSAGE("QIVTRELInternalName::CopyExpandedName() hit end of list.");
    if (status == TREL_S_NO_MEMORY) {
        TREL_MESSAGE("QIVTRELInternalName::CopyExpandedName() ran out of memory.");
        return nullptr;  // the names made so far go with it
    }
    return head.release();
}

OM_uint32 QIVTRELInternalName::ChangeExternalName(const char* newText) {
    TREL_MESSAGE("QIVTRELInternalName::ChangeExternalName(char *)");
    if (newText == nullptr) return TREL_S_BAD_ARGUMENT;
    std::size_t n = std::strlen(newText);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, newText, n + 1);
    std::free(text);
    text = copy;
    if (copy == nullptr) {
        length = 0;
        return TREL_S_NO_MEMORY;
    }
    length = static_cast<OM_uint32>(n + 1);
    return TREL_S_SUCCESS;
}

QIVTRELInternalName* QIVTRELInternalName::GetNextMember() {
    TREL_SCOPE("QIVTRELInternalName::GetNextMember()");
    return next;
}

OM_uint32 QIVTRELInternalName::SetNextMember(QIVTRELInternalName* member) {
    TREL_SCOPE("QIVTRELInternalName::SetNextMember(QIVTRELInternalName *)");
    next = member;
    return TREL_S_SUCCESS;
}

bool QIVTRELInternalName::operator==(const QIVTRELInternalName& other) const {
    TREL_MESSAGE("QIVTRELInternalName::operator==");
    if (length != other.length || nameType != other.nameType) return false;
    // Every certificate name has the same text; the attached records are
    // what tells two recipients apart.
    TRELKeyRecord* mine = GetKeyRecord();
    TRELKeyRecord* theirs = other.GetKeyRecord();
    if (mine != nullptr && theirs != nullptr && mine != theirs) return false;
    if (text == nullptr || other.text == nullptr) return text == other.text;
    return std::strncmp(text, other.text, length) == 0;
}

QIVTRELInternalName& QIVTRELInternalName::operator=(const QIVTRELInternalName& other) {
    TREL_MESSAGE("QIVTRELInternalName::Operator=");
    if (this == &other) return *this;
    // The stored length may count a NUL the text does not hold; copy only
    // what the text really has so a short text is never over-read.
    char* copy = nullptr;
    if (other.text != nullptr) {
        std::size_t n = strnlen(other.text, other.length);
        copy = static_cast<char*>(std::calloc(static_cast<std::size_t>(other.length) + 1, 1));
        if (copy == nullptr) throw std::bad_alloc();
        std::memcpy(copy, other.text, n);
    }
    std::free(text);
    text = copy;
    length = other.length;
    nameType = other.nameType;
    labelOnly = other.labelOnly;
    keyRecordRef.share(other.keyRecordRef);
    return *this;
}

TRELKeyRecord* QIVTRELInternalName::GetKeyRecord() const { return keyRecordRef.get(); }
