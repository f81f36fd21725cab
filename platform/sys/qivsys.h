// Process, time and atomic helpers, and the platform's global object.
#ifndef QIV_SYS_QIVSYS_H
#define QIV_SYS_QIVSYS_H

#include <sys/types.h>
#include <time.h>

pid_t qiv_getpid();
// Break-down of `t` in UTC and in local time; the result is the caller's `out`.
struct tm* qiv_gmtime(time_t t, struct tm* out);
struct tm* qiv_localtime(time_t t, struct tm* out);
// Adds `delta` to `*counter` atomically and returns the value before the change.
long qiv_atomic_swap(long* counter, long delta);

// Constructed once when the library is loaded and destroyed at unload; it
// holds nothing, its construction and destruction are all there is to it.
class QIVCMSGlobal {
public:
    QIVCMSGlobal();
    ~QIVCMSGlobal();
    QIVCMSGlobal(const QIVCMSGlobal&) = delete;
    QIVCMSGlobal& operator=(const QIVCMSGlobal&) = delete;
};

#endif
