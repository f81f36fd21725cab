#include "trel_keyrecordref.h"

#include "platform/sys/qivsys.h"

// The holder is made by the first set(), so that a name that never carries a
// record (nearly all of them) costs no allocation and its constructor cannot
// throw: callers make names with new (std::nothrow) and count on that.
TRELKeyRecordRef::TRELKeyRecordRef() : m_holder(nullptr) {}

TRELKeyRecordRef::~TRELKeyRecordRef() { release(); }

void TRELKeyRecordRef::release() {
    if (m_holder != nullptr && qiv_atomic_swap(&m_holder->count, -1) == 1) {
        if (m_holder->record != nullptr) m_holder->deleter(m_holder->record);
        delete m_holder;
    }
    m_holder = nullptr;
}

void TRELKeyRecordRef::share(const TRELKeyRecordRef& other) {
    if (m_holder == other.m_holder) return;
    // Count the new share before dropping the old one, so that sharing with
    // a holder we are the last user of can never free it under us.
    if (other.m_holder != nullptr) qiv_atomic_swap(&other.m_holder->count, 1);
    release();
    m_holder = other.m_holder;
}

void TRELKeyRecordRef::set(TRELKeyRecord* record, void (*deleter)(TRELKeyRecord*)) {
    if (m_holder == nullptr) {
        if (record == nullptr) return;
        try {
            m_holder = new Holder{nullptr, nullptr, 1};
        } catch (...) {
            deleter(record);  // ownership was handed over
            throw;
        }
    }
    if (m_holder->record == record) return;
    if (m_holder->record != nullptr) m_holder->deleter(m_holder->record);
    m_holder->record = record;
    m_holder->deleter = deleter;
}
