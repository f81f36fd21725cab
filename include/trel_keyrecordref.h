// The shared, reference-counted reference through which internal names carry
// a key record made from certificate bytes. Copies of a name share one
// holder; the last one to go deletes the record.
// Names hold it and the credential store fills it, so it is declared with
// the shared types; its code is the names' (trel_name/src/keyrecordref.cpp).
#ifndef TREL_KEYRECORDREF_H
#define TREL_KEYRECORDREF_H

class TRELKeyRecord;

class TRELKeyRecordRef {
public:
    TRELKeyRecordRef();
    ~TRELKeyRecordRef();
    TRELKeyRecordRef(const TRELKeyRecordRef&) = delete;
    TRELKeyRecordRef& operator=(const TRELKeyRecordRef&) = delete;

    // Makes this reference share `other`'s holder.
    void share(const TRELKeyRecordRef& other);
    // Replaces the shared record (deleting the old one) for every sharer.
    // A reference that has never held a record shares with nobody, so a
    // record is attached before the name is copied. The deleter comes from
    // the caller, which knows the record's type, so names never need the
    // record's definition; the record is deleted if attaching it throws.
    void set(TRELKeyRecord* record, void (*deleter)(TRELKeyRecord*));
    TRELKeyRecord* get() const { return m_holder != nullptr ? m_holder->record : nullptr; }

private:
    struct Holder {
        TRELKeyRecord* record;
        void (*deleter)(TRELKeyRecord*);
        long count;
    };
    void release();
    Holder* m_holder;
};

#endif
