// An ordinary non-recursive lock.
#ifndef QIV_SYS_QIVMUTEX_H
#define QIV_SYS_QIVMUTEX_H

#include <mutex>

// Offers lock() and unlock(), so std::lock_guard<QIVMutex> can hold it; a thread must not lock it
// twice.
class QIVMutex {
public:
    QIVMutex() = default;
    QIVMutex(const QIVMutex&) = delete;
    QIVMutex& operator=(const QIVMutex&) = delete;
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

#endif
