// The shared, reference-counted reference through which internal names carry
// a key record made from certificate bytes. Copies of a name share one
// holder; the last one to go deletes the record.
#ifndef TREL_GSSENV_KEYRECORDREF_H
#define TREL_GSSENV_KEYRECORDREF_H

class TRELKeyRecord;

// Deletes a key record; defined with the record itself.
void trelDeleteKeyRecord(TRELKeyRecord* record);

class TRELKeyRecordRef {
public:
    TRELKeyRecordRef();
    ~TRELKeyRecordRef();
    TRELKeyRecordRef(const TRELKeyRecordRef&) = delete;
    TRELKeyRecordRef& operator=(const TRELKeyRecordRef&) = delete;

    // Makes this reference share `other`'s holder.
    void share(const TRELKeyRecordRef& other);
    // Replaces the shared record (deleting the old one) for every sharer.
    void set(TRELKeyRecord* record);
    TRELKeyRecord* get() const { return m_holder->record; }

private:
    struct Holder {
        TRELKeyRecord* record;
        long count;
    };
    void release();
    Holder* m_holder;
};

#endif
