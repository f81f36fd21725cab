/*
 * Keeps a list of names behind a mutex, linked through each name's own `next` member. Names are
 * added as copies, so the caller keeps what it passed in, while GetMember hands out pointers to
 * the set's own nodes. Expansion turns a name with several labels into one name per label in a
 * second set, going through that set's AddMember and so its lock.
 */
#include "trel_name/src/internal_name_set.h"

#include <mutex>
#include <new>

#include "trel_status.h"
#include "trel_utils/src/trelglobal.h"

TREL_TRACE_UNIT("./trel_name/src/internal_name_set");

QIVTRELInternalNameSet::QIVTRELInternalNameSet() : m_first(nullptr) {
    TREL_SCOPE("QIVTRELInternalNameSet::QIVTRELInternalNameSet()");
}

// Takes the chain over without copying; its nodes must come from new, since removal deletes them.
QIVTRELInternalNameSet::QIVTRELInternalNameSet(QIVTRELInternalName* firstMember) : m_first(firstMember) {
    TREL_SCOPE("QIVTRELInternalNameSet::QIVTRELInternalNameSet(QIVTRELInternalName *firstMember)");
}

QIVTRELInternalNameSet::~QIVTRELInternalNameSet() {
    TREL_SCOPE("QIVTRELInternalNameSet::~QIVTRELInternalNameSet()");
}

OM_uint32 QIVTRELInternalNameSet::AddMember(QIVTRELInternalName* newMember, int& index) {
    TREL_SCOPE("OM_uint32  QIVTRELInternalNameSet::AddMember(QIVTRELInternalName * newMember, int  &index)");
    std::lock_guard<QIVMutex> guard(m_mutex);
    if (newMember == nullptr) return TREL_S_NOT_A_MEMBER;
    index = 0;
    QIVTRELInternalName* last = nullptr;
    // The walk finds the tail and counts the members, so the last increment makes `index` the new
    // member's position from 1: with two members present it ends at 3.
    for (QIVTRELInternalName* m = m_first; m != nullptr; m = m->next) {
        last = m;
        ++index;
    }
    QIVTRELInternalName* copy = new (std::nothrow) QIVTRELInternalName;
    if (copy == nullptr) return TREL_S_NO_MEMORY;
    // Assignment leaves `next` alone, so the copy keeps the null from its constructor and can end
    // the list. It is linked only once complete, so a failure leaves the list unchanged.
    try {
        *copy = *newMember;
    } catch (const std::bad_alloc&) {
        delete copy;
        return TREL_S_NO_MEMORY;
    }
    if (last == nullptr)
        m_first = copy;
    else
        last->next = copy;
    ++index;
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELInternalNameSet::RemoveMember(QIVTRELInternalName* memberToRemove) {
    TREL_SCOPE("OM_uint32 QIVTRELInternalNameSet::RemoveMember(QIVTRELInternalName * memberToRemove)");
    std::lock_guard<QIVMutex> guard(m_mutex);
    if (memberToRemove == nullptr) return TREL_S_NOT_A_MEMBER;
    QIVTRELInternalName* before = nullptr;
    for (QIVTRELInternalName* m = m_first; m != nullptr; before = m, m = m->next) {
        // Names are compared by value, so the argument need not be a node of this set. Only the
        // first match goes; later duplicates stay.
        if (!(*m == *memberToRemove)) continue;
        if (before == nullptr)
            m_first = m->next;
        else
            before->next = m->next;
        m->next = nullptr;
        delete m;
        return TREL_S_SUCCESS;
    }
    return TREL_S_NOT_A_MEMBER;
}

OM_uint32 QIVTRELInternalNameSet::RemoveAllMembers() {
    TREL_SCOPE("OM_uint32 QIVTRELInternalNameSet::RemoveAllMembers(void)");
    std::lock_guard<QIVMutex> guard(m_mutex);
    while (m_first != nullptr) {
        QIVTRELInternalName* n = m_first->next;
        delete m_first;
        m_first = n;
    }
    return TREL_S_SUCCESS;
}

OM_uint32 QIVTRELInternalNameSet::GetCount() {
    TREL_SCOPE("OM_uint32 QIVTRELInternalNameSet::GetCount(void)");
    std::lock_guard<QIVMutex> guard(m_mutex);
    OM_uint32 count = 0;
    for (QIVTRELInternalName* m = m_first; m != nullptr; m = m->next) ++count;
    return count;
}

QIVTRELInternalName* QIVTRELInternalNameSet::GetMember(QIVTRELInternalName* prevName) {
    TREL_SCOPE("QIVTRELInternalName * QIVTRELInternalNameSet::GetMember(QIVTRELInternalName *prevName)");
    std::lock_guard<QIVMutex> guard(m_mutex);
    // Start with null and pass each result back in; null marks the end. The lock covers one step
    // only, so the name passed in must not have been removed since.
    return prevName == nullptr ? m_first : prevName->next;
}

OM_uint32 QIVTRELInternalNameSet::CopyExpandedNameSet(QIVTRELInternalNameSet* newNameSet) {
    TREL_SCOPE("OM_uint32 QIVTRELInternalNameSet::CopyExpandedNameSet(QIVTRELInternalNameSet * newNameSet)");
    // Expanding into itself would take our own lock twice.
    if (newNameSet == nullptr || newNameSet == this) return TREL_S_BAD_ARGUMENT;
    std::lock_guard<QIVMutex> guard(m_mutex);
    OM_uint32 status = TREL_S_SUCCESS;
    for (QIVTRELInternalName* m = m_first; m != nullptr && status == TREL_S_SUCCESS; m = m->next) {
        QIVTRELInternalName* chain = m->CopyExpandedName();
        if (chain == nullptr) return TREL_S_NO_MEMORY;
        // Every addition is checked: a recipient silently dropped would
        // encrypt for fewer people than asked.
        while (chain != nullptr) {
            // AddMember made its own copy, so each node is deleted here whether added or not.
            // After a failure the loop goes on just to free the rest.
            QIVTRELInternalName* n = chain->next;
            int index = 0;
            if (status == TREL_S_SUCCESS && newNameSet->AddMember(chain, index) != TREL_S_SUCCESS)
                status = TREL_S_NO_MEMORY;
            delete chain;
            chain = n;
        }
    }
    return status;
}
