/*
 * Thin wrappers over process and time calls, plus an atomic add.
 */
#include "platform/sys/qivsys.h"

#include <unistd.h>

pid_t qiv_getpid() { return ::getpid(); }

struct tm* qiv_gmtime(time_t t, struct tm* out) { return out ? ::gmtime_r(&t, out) : nullptr; }

struct tm* qiv_localtime(time_t t, struct tm* out) { return out ? ::localtime_r(&t, out) : nullptr; }

// With *counter at 5 and a delta of -1 it returns 5 and leaves 4.
long qiv_atomic_swap(long* counter, long delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_ACQ_REL);
}

QIVCMSGlobal::QIVCMSGlobal() = default;
QIVCMSGlobal::~QIVCMSGlobal() = default;
