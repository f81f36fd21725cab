#include "platform/sys/qivsys.h"

#include <unistd.h>

#include <atomic>

namespace {
std::atomic<int> s_globalObjects{0};
}

pid_t qiv_getpid() { return ::getpid(); }

struct tm* qiv_gmtime(time_t t, struct tm* out) { return out ? ::gmtime_r(&t, out) : nullptr; }

struct tm* qiv_localtime(time_t t, struct tm* out) { return out ? ::localtime_r(&t, out) : nullptr; }

long qiv_atomic_swap(long* counter, long delta) {
    return __atomic_fetch_add(counter, delta, __ATOMIC_ACQ_REL);
}

QIVCMSGlobal::QIVCMSGlobal() { s_globalObjects.fetch_add(1); }
QIVCMSGlobal::~QIVCMSGlobal() { s_globalObjects.fetch_sub(1); }
bool QIVCMSGlobal::isAlive() { return s_globalObjects.load() > 0; }
