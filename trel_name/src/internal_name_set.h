// An ordered set of internal names chained through their next members,
// guarded by a mutex. The set owns the copies that AddMember and
// CopyExpandedNameSet put in; its destructor leaves the members alone, so a
// set whose members are to go is emptied with RemoveAllMembers first.
#ifndef TREL_NAME_INTERNAL_NAME_SET_H
#define TREL_NAME_INTERNAL_NAME_SET_H

#include "platform/sys/qivmutex.h"
#include "trel_name/src/internal_name.h"

class QIVTRELInternalNameSet {
public:
    QIVTRELInternalNameSet();
    // Wraps an existing chain: its names become the members unchanged.
    explicit QIVTRELInternalNameSet(QIVTRELInternalName* firstMember);
    ~QIVTRELInternalNameSet();
    QIVTRELInternalNameSet(const QIVTRELInternalNameSet&) = delete;
    QIVTRELInternalNameSet& operator=(const QIVTRELInternalNameSet&) = delete;

    // Appends a copy; `index` becomes the new member count. TREL_S_SUCCESS,
    // TREL_S_NOT_A_MEMBER (null), TREL_S_NO_MEMORY.
    OM_uint32 AddMember(QIVTRELInternalName* newMember, int& index);
    // Removes and deletes the first member equal to the given name:
    // TREL_S_SUCCESS or TREL_S_NOT_A_MEMBER.
    OM_uint32 RemoveMember(QIVTRELInternalName* memberToRemove);
    OM_uint32 RemoveAllMembers();
    OM_uint32 GetCount();
    // The first member for null, else the member after `prevName`.
    QIVTRELInternalName* GetMember(QIVTRELInternalName* prevName);
    // Adds one name per label of every member to `newNameSet` (a different
    // set). TREL_S_SUCCESS; TREL_S_NO_MEMORY when a member cannot be
    // expanded or a copy cannot be added; TREL_S_BAD_ARGUMENT for a null
    // target or the set itself.
    OM_uint32 CopyExpandedNameSet(QIVTRELInternalNameSet* newNameSet);

private:
    QIVTRELInternalName* m_first;
    QIVMutex m_mutex;
};

#endif
