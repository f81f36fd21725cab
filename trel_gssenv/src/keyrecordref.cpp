#include "trel_gssenv/src/keyrecordref.h"

#include "platform/sys/qivsys.h"

TRELKeyRecordRef::TRELKeyRecordRef() : m_holder(new Holder{nullptr, nullptr, 1}) {}

TRELKeyRecordRef::~TRELKeyRecordRef() { release(); }

void TRELKeyRecordRef::release() {
    if (qiv_atomic_swap(&m_holder->count, -1) == 1) {
        if (m_holder->record != nullptr) m_holder->deleter(m_holder->record);
        delete m_holder;
    }
    m_holder = nullptr;
}

void TRELKeyRecordRef::share(const TRELKeyRecordRef& other) {
    if (m_holder == other.m_holder) return;
    // Count the new share before dropping the old one, so that sharing with
    // a holder we are the last user of can never free it under us.
    qiv_atomic_swap(&other.m_holder->count, 1);
    release();
    m_holder = other.m_holder;
}

void TRELKeyRecordRef::set(TRELKeyRecord* record, void (*deleter)(TRELKeyRecord*)) {
    if (m_holder->record == record) return;
    if (m_holder->record != nullptr) m_holder->deleter(m_holder->record);
    m_holder->record = record;
    m_holder->deleter = deleter;
}
