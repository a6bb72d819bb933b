#pragma once
// An operation's time as a ratio to memcpy of the same frame, measured so that the figure holds on a
// machine shared with other work. Timing the two apart and dividing their medians lets a neighbour
// that thrashes the shared cache while one of them runs move the ratio by much of its value; here
// every sample is a pair, the operation timed right beside its own memcpy, and the figure is a
// median of the pairs' ratios. What slows the whole processor for a while (a lower clock, time
// given to another process) slows both halves of a pair alike and cancels; what hits one half only
// makes an outlier that the median ignores. What slows one kind of work for seconds does not
// cancel within a pair: a neighbour on the same core slows computing, one on the cache slows
// memcpy. So each benchmark runs as short repetitions ("runs"), each on the next processor and
// interleaved at random with the other benchmarks, and its figure is the median over the pairs of
// its quiet runs, those that ran about as fast as its quickest (see Pairs::summary).
//
// Within a benchmark each iteration is one pair; the reporter prints one row per benchmark, from the
// pool of all its pairs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <sched.h>
#include <string>
#include <vector>

namespace pairedratio {

// How the operation's input relates to the memcpy beside it.
enum class Input {
    // The operation reads a frame of its own (or the same source as the memcpy) and may run before
    // or after the memcpy.
    Independent,
    // The operation works in place on what the memcpy wrote, as the pipeline copies a frame in and
    // then works on it; when it goes first, an untimed copy restores its input.
    CopiedIn,
};

// Where the operation's work runs. Quiet runs are told by the processor their pairs ran on, which
// says nothing of work the operation hands to other threads (the GL renderer's).
enum class Work {
    OnThisThread,
    AlsoOnOtherThreads,
};

// The value below which the share q of the values lies, between neighbouring ranks; sorts in place.
inline double quantile(std::vector<double>& values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto below = static_cast<size_t>(std::floor(at));
    const size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (at - static_cast<double>(below)) * (values[above] - values[below]);
}

struct Summary {
    double median = 0.0;  // of operation / memcpy over the pairs of the quiet runs
    double q1 = 0.0;
    double q3 = 0.0;
    double medianAll = 0.0;  // the same over every pair, for comparison
    double copyNs = 0.0;     // median of the memcpy halves of the quiet runs
    double opNs = 0.0;       // median of the operation halves of the quiet runs
    size_t pairs = 0;
    size_t runs = 0;
    size_t quietRuns = 0;
    bool fromQuietRuns = true;  // false: the figure is over every pair

    // The interquartile range as a share of the median: how far apart the middle half of the pairs lie.
    double spread() const { return median > 0 ? (q3 - q1) / median : 0.0; }

    // Where the figure comes from, for the lines after a run.
    std::string source() const
    {
        char text[96];
        if (fromQuietRuns)
            std::snprintf(text, sizeof text, "quartiles %.2f..%.2f; %zu of %zu runs quiet; every pair %.2f", q1, q3,
                quietRuns, runs, medianAll);
        else
            std::snprintf(text, sizeof text, "quartiles %.2f..%.2f; every pair of %zu runs", q1, q3, runs);
        return text;
    }
};

class Pairs {
public:
    // Times one pair and returns the operation's nanoseconds. Every other pair runs the operation
    // first, so that whatever the first of the two leaves in the caches favours both sides alike.
    template <class Copy, class Op>
    double time(Copy&& copy, Op&& op, Input input = Input::Independent)
    {
        using Clock = std::chrono::steady_clock;
        const auto ns = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::nano>(to - from).count();
        };
        double copyNs = 0.0;
        double opNs = 0.0;
        if (timed_++ % 2 == 0) {
            const auto t0 = Clock::now();
            copy();
            benchmark::ClobberMemory();
            const auto t1 = Clock::now();
            op();
            benchmark::ClobberMemory();
            const auto t2 = Clock::now();
            copyNs = ns(t0, t1);
            opNs = ns(t1, t2);
        } else {
            if (input == Input::CopiedIn) {
                copy();
                benchmark::ClobberMemory();
            }
            const auto t0 = Clock::now();
            op();
            benchmark::ClobberMemory();
            const auto t1 = Clock::now();
            copy();
            benchmark::ClobberMemory();
            const auto t2 = Clock::now();
            opNs = ns(t0, t1);
            copyNs = ns(t1, t2);
        }
        add(copyNs, opNs);
        return opNs;
    }

    void add(double copyNs, double opNs)
    {
        if (copyNs > 0.0)
            pairs_.push_back({copyNs, opNs, runs_});
    }

    // Pairs timed from here on belong to a new run (one processor, a fraction of a second).
    void startRun() { ++runs_; }

    size_t size() const { return pairs_.size(); }

    // A run is quiet when its memcpy and its operation took, on average, at most 5 % longer than in
    // the runs where each was quickest: a busy neighbour only ever slows a half down, and the runs
    // it slowed show it in their medians. The figure is the median ratio of the quiet runs' pairs,
    // or of every pair for work that runs on other threads too. Runs of fewer than 10 pairs (Google
    // Benchmark's first tries at an iteration count) count in the median over every pair only.
    Summary summary() const
    {
        constexpr double kQuietMargin = 0.05;
        constexpr size_t kRunPairs = 10;
        Summary s;
        s.pairs = pairs_.size();
        std::map<size_t, std::vector<const Pair*>> byRun;
        std::vector<double> ratios;
        for (const Pair& p : pairs_) {
            byRun[p.run].push_back(&p);
            ratios.push_back(p.opNs / p.copyNs);
        }
        s.medianAll = quantile(ratios, 0.5);
        struct RunMedians {
            size_t run;
            double copyNs, opNs;
        };
        std::vector<RunMedians> medians;
        for (const auto& [run, pairs] : byRun) {
            if (pairs.size() < kRunPairs)
                continue;
            std::vector<double> copies, ops;
            for (const Pair* p : pairs) {
                copies.push_back(p->copyNs);
                ops.push_back(p->opNs);
            }
            medians.push_back({run, quantile(copies, 0.5), quantile(ops, 0.5)});
        }
        s.runs = medians.size();
        std::vector<size_t> quiet;
        s.fromQuietRuns = work == Work::OnThisThread;
        if (medians.empty() || !s.fromQuietRuns) {
            for (const auto& entry : byRun)
                quiet.push_back(entry.first);
        } else {
            double quickestCopy = medians.front().copyNs, quickestOp = medians.front().opNs;
            for (const RunMedians& m : medians) {
                quickestCopy = std::min(quickestCopy, m.copyNs);
                quickestOp = std::min(quickestOp, m.opNs);
            }
            const auto slowdown
                = [&](const RunMedians& m) { return (m.copyNs / quickestCopy + m.opNs / quickestOp) / 2.0; };
            std::sort(medians.begin(), medians.end(),
                [&](const RunMedians& a, const RunMedians& b) { return slowdown(a) < slowdown(b); });
            for (const RunMedians& m : medians) {
                if (quiet.empty() || slowdown(m) <= 1.0 + kQuietMargin)
                    quiet.push_back(m.run);
            }
        }
        s.quietRuns = std::min(quiet.size(), s.runs);
        std::vector<double> copies, ops;
        ratios.clear();
        for (size_t run : quiet) {
            for (const Pair* p : byRun[run]) {
                copies.push_back(p->copyNs);
                ops.push_back(p->opNs);
                ratios.push_back(p->opNs / p->copyNs);
            }
        }
        s.q1 = quantile(ratios, 0.25);
        s.median = quantile(ratios, 0.5);
        s.q3 = quantile(ratios, 0.75);
        s.copyNs = quantile(copies, 0.5);
        s.opNs = quantile(ops, 0.5);
        return s;
    }

    // The processor the next run of this benchmark goes to (see NextProcessor).
    int nextProcessor = 0;
    Work work = Work::OnThisThread;

private:
    struct Pair {
        double copyNs;
        double opNs;
        size_t run;
    };
    std::vector<Pair> pairs_;
    size_t timed_ = 0;
    size_t runs_ = 0;
};

// Counter names of the rows the reporter prints.
inline constexpr char kRatio[] = "x_memcpy";
inline constexpr char kQ1[] = "q1";
inline constexpr char kQ3[] = "q3";
inline constexpr char kCopyUs[] = "memcpy_us";
inline constexpr char kRatioAll[] = "all_pairs";
inline constexpr char kQuietRuns[] = "quiet_runs";

// The pairs of every run and repetition of the benchmark of that name.
inline Pairs& pool(const std::string& name)
{
    static std::map<std::string, Pairs> pools;  // nodes stay put: registered benchmarks keep pointers
    return pools[name];
}

// The processors this process may run on, as it started.
inline const cpu_set_t* allowedProcessors()
{
    static cpu_set_t allowed;
    static const bool known = sched_getaffinity(0, sizeof allowed, &allowed) == 0;
    return known ? &allowed : nullptr;
}

// Moves the calling thread to the processor after `next` that it may run on, and back to all of them
// when it goes. A thread that runs without pause stays on one processor for seconds, and on a shared
// host that processor's core or cache may be busy with someone else's work the whole time: that
// slows the operation (a neighbour on the core) or memcpy (one on the cache) and moves the ratio by
// a fifth or more. Spread over every processor, a benchmark's pairs meet such neighbours in the
// same share from one run to the next.
class NextProcessor {
public:
    explicit NextProcessor(int& next)
    {
        const cpu_set_t* allowed = allowedProcessors();
        if (!allowed || CPU_COUNT(allowed) < 2)
            return;
        while (!CPU_ISSET(next, allowed))
            next = (next + 1) % CPU_SETSIZE;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(next, &one);
        next = (next + 1) % CPU_SETSIZE;
        if (sched_setaffinity(0, sizeof one, &one) == 0)
            restore_ = allowed;
    }
    ~NextProcessor()
    {
        if (restore_)
            sched_setaffinity(0, sizeof *restore_, restore_);
    }
    NextProcessor(const NextProcessor&) = delete;
    NextProcessor& operator=(const NextProcessor&) = delete;

private:
    const cpu_set_t* restore_ = nullptr;
};

// The body of a benchmark: one pair per iteration, added to its pool; each run of it on the next
// processor.
template <class Copy, class Op>
void Run(benchmark::State& state, Pairs& pairs, Copy&& copy, Op&& op, Input input = Input::Independent)
{
    const NextProcessor move(pairs.nextProcessor);
    pairs.startRun();
    for (auto _ : state)
        state.SetIterationTime(pairs.time(copy, op, input) * 1e-9);
}

// Registers body(state, pairs), where pairs is the benchmark's pool; the time it shows is the
// operation's alone.
template <class Body>
benchmark::internal::Benchmark* Register(const std::string& name, Body body, Work work = Work::OnThisThread)
{
    Pairs* pairs = &pool(name);
    pairs->work = work;
    return benchmark::RegisterBenchmark(name.c_str(), [pairs, body](benchmark::State& state) {
        body(state, *pairs);
    })->UseManualTime();
}

// The same for an operation that needs nothing set up around its pairs.
template <class Copy, class Op>
benchmark::internal::Benchmark* RegisterOperation(
    const std::string& name, Copy copy, Op op, Input input = Input::Independent)
{
    return Register(
        name, [copy, op, input](benchmark::State& state, Pairs& pairs) { Run(state, pairs, copy, op, input); });
}

// Google Benchmark's flags, with these defaults for those not given: runsPerProcessor repetitions
// for each processor (at least ten), each of minSeconds of the operation, interleaved at random with
// the other benchmarks'. At any moment a few processors of a shared host are quiet; the more runs,
// the more of them land on one. Returns false on an unknown flag.
inline bool Initialize(int argc, char** argv, double minSeconds, int runsPerProcessor)
{
    const cpu_set_t* allowed = allowedProcessors();
    const int repetitions = std::max(10, runsPerProcessor * (allowed ? CPU_COUNT(allowed) : 1));
    static std::vector<std::string> defaults;
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    const auto given = [&](const char* flag) {
        return std::any_of(args.begin(), args.end(), [flag](const char* a) { return std::strstr(a, flag) != nullptr; });
    };
    if (!given("--benchmark_repetitions"))
        defaults.push_back("--benchmark_repetitions=" + std::to_string(repetitions));
    if (!given("--benchmark_min_time"))
        defaults.push_back("--benchmark_min_time=" + std::to_string(minSeconds));
    if (!given("--benchmark_enable_random_interleaving"))
        defaults.push_back("--benchmark_enable_random_interleaving=true");
    for (std::string& option : defaults)
        args.push_back(option.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

// Prints one row per benchmark, for the pool of all its repetitions: the operation's median time,
// the pairs, and the ratio's median and quartiles as counters; keeps the summaries for the tables
// drawn after the run.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        const Run* last = nullptr;
        double cpuSeconds = 0.0;
        double iterations = 0.0;
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            if (run.error_occurred) {
                ConsoleReporter::ReportRuns({run});
                return;
            }
            last = &run;
            cpuSeconds += run.cpu_accumulated_time;
            iterations += static_cast<double>(run.iterations);
        }
        if (!last)
            return;
        const std::string& name = last->run_name.function_name;
        const Summary s = pool(name).summary();
        Run row = *last;
        row.repetitions = 1;
        row.iterations = static_cast<benchmark::IterationCount>(s.pairs);
        // Shown per iteration: the operation's median, and the mean CPU time of a whole pair.
        row.real_accumulated_time = s.opNs * 1e-9 * static_cast<double>(s.pairs);
        row.cpu_accumulated_time = iterations > 0 ? cpuSeconds / iterations * static_cast<double>(s.pairs) : 0.0;
        row.counters.clear();
        row.counters[kRatio] = s.median;
        row.counters[kQ1] = s.q1;
        row.counters[kQ3] = s.q3;
        row.counters[kCopyUs] = s.copyNs / 1e3;
        row.counters[kRatioAll] = s.medianAll;
        row.counters[kQuietRuns] = static_cast<double>(s.quietRuns);
        ConsoleReporter::ReportRuns({row});
        summaries_[name] = s;
    }

    const Summary* find(const std::string& name) const
    {
        const auto found = summaries_.find(name);
        return found == summaries_.end() ? nullptr : &found->second;
    }

private:
    std::map<std::string, Summary> summaries_;
};

}  // namespace pairedratio
