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

    // Appends a copy; `index` becomes the new member count. 0, 6 (null), 1.
    OM_uint32 AddMember(QIVTRELInternalName* newMember, int& index);
    // Removes and deletes the first member equal to the given name. 0 or 6.
    OM_uint32 RemoveMember(QIVTRELInternalName* memberToRemove);
    OM_uint32 RemoveAllMembers();
    OM_uint32 GetCount();
    // The first member for null, else the member after `prevName`.
    QIVTRELInternalName* GetMember(QIVTRELInternalName* prevName);
    // Adds one name per label of every member to `newNameSet` (a different
    // set). 0; 1 when a member cannot be expanded or a copy cannot be
    // added; 10 for a null target or the set itself.
    OM_uint32 CopyExpandedNameSet(QIVTRELInternalNameSet* newNameSet);

private:
    QIVTRELInternalName* m_first;
    QIVMutex m_mutex;
};

#endif
