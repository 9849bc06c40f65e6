#pragma once
// A main() for benchmark programs that set our code beside a reference: the
// repetitions of all benchmarks interleave (a busy machine slows both sides
// alike), and after the usual table each pair's best times are printed with
// their ratio (ours / reference: below 1 is faster than the reference).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

struct ratio_pair {
    const char* what;
    const char* ours;       // benchmark function names
    const char* reference;
};

class best_time_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.skipped) continue;
            const double t = r.GetAdjustedRealTime();
            auto [it, added] = best.emplace(r.run_name.function_name, t);
            if (!added) it->second = std::min(it->second, t);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> best;  // in each benchmark's own time unit
};

inline int run_with_ratios(int argc, char** argv, const std::vector<ratio_pair>& pairs) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    char repetitions[] = "--benchmark_repetitions=5";
    args.insert(args.begin() + 1, {interleave, repetitions});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    best_time_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::fflush(stdout);
    std::printf("\n");
    for (const ratio_pair& p : pairs) {
        const auto ours = reporter.best.find(p.ours), ref = reporter.best.find(p.reference);
        if (ours == reporter.best.end() || ref == reporter.best.end() || ref->second <= 0) continue;
        std::printf("%s: ours %.4g, reference %.4g (best times), ratio %.2fx\n", p.what, ours->second, ref->second,
                    ours->second / ref->second);
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace bench_support
