// The resident set's high-water mark of this process (Linux): reset it,
// then read how far it rose. Large buffers are resident once written, so
// the rise during one call is the memory the call made and touched.
#ifndef TREL_TESTS_SUPPORT_PEAKRSS_H
#define TREL_TESTS_SUPPORT_PEAKRSS_H

namespace trel_test {

class PeakRss {
public:
    // Sets the high-water mark to the present resident set; false when the
    // system does not allow it (no /proc/self/clear_refs).
    bool start();
    // KiB the high-water mark rose above the resident set at start().
    long extraKiB() const;

private:
    long m_before = 0;
};

}  // namespace trel_test

#endif
