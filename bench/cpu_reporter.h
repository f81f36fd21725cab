// A console reporter that also keeps the CPU seconds per operation of every
// repetition of every benchmark, for the tables the programs print at the
// end of a run.
#ifndef TREL_BENCH_CPU_REPORTER_H
#define TREL_BENCH_CPU_REPORTER_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace trel_bench {

class CpuReporter : public benchmark::ConsoleReporter {
public:
    explicit CpuReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            m_samples[run.benchmark_name()].push_back(run.cpu_accumulated_time / static_cast<double>(run.iterations));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The median over the repetitions of the CPU seconds per operation (one
    // disturbed repetition on a shared machine does not move it), or NaN
    // when the benchmark did not run.
    double seconds(const std::string& name) const {
        auto it = m_samples.find(name);
        if (it == m_samples.end() || it->second.empty()) return NAN;
        std::vector<double> sorted = it->second;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

private:
    std::map<std::string, std::vector<double>> m_samples;
};

}  // namespace trel_bench

#endif
