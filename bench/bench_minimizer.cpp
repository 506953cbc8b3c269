// Timings of the run's stages on whole structures, each on one thread and on all
// hardware threads:
//   setup    reading the file through the initial energy report (the front door:
//            protmin::Structure, read as the five-argument form reads it)
//   lbfgs    one L-BFGS iteration of the front door's minimize() (the force-field
//            objective), from 20 iterations
//   eval_eg  one energy-and-gradient evaluation of the minimizer (diffEnergy)
//   eval_e   one energy-only evaluation at a trial step (evalEnergy_for_step)
//   eg_G/s, e_G/s  non-bonded pairs per 10^9 s in those two evaluations, counting
//            the whole evaluation (bonded terms included)
//   kg_G/s, ke_G/s the same for the pair kernels alone: a minimizer holding only
//            the non-bonded list
//   ff_ms, ff_G/s  one energy-and-gradient evaluation of the force-field objective
//            (the reported energy, 1/r electrostatics) and its non-bonded pairs
//            per 10^9 s, counting the whole evaluation
//   kf_G/s   the same for the force-field objective's pair kernels alone: its
//            evaluation with the bonded term lists left empty
//   bd_ms, bf_ms  the bonded part of one energy-and-gradient evaluation (bonds,
//            angles, torsions, impropers, 1-4 pairs): the minimizer's and the
//            objective's, each built with an empty non-bonded list
//   sd, cg   one steepest-descent / conjugate-gradient iteration
//   run, rss wall time and peak resident memory of a whole run "SD CG 10 10"
//            (the protmin executable in a scratch directory)
// Each figure is the best of a few repetitions; --cpu-time times the one-thread
// rows by the thread's CPU time, for machines other work keeps busy.
// --loop <kind> <n> prints no table: it runs n evaluations of one kind (eg, ff,
// kf, bd, bf as above) on the first structure, for a profiler to sample. Usage:
//   bench_minimizer [--protmin <exe>] [--threads <n>] [--quick] [--cpu-time]
//                   [--loop <kind> <n>] <structure.pdb>...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "protmin/data/Parameter.h"
#include "protmin/minimize/amberFF_minimizer.h"
#include "protmin/core/config.h"
#include "protmin/forcefield/objective.h"
#include "kernels/pairkernel.h"
#include "core/parallel.h"
#include "protmin/prepare/pipeline.h"
#include "protmin/prepare/structure.h"
#include "app/report.h"

using namespace protmin;
using protmin_bench::QuietStdout;
using protmin_bench::cpuName;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Set for one-thread rows under --cpu-time: the calling thread's CPU time, which
// other work sharing the machine does not stretch as it stretches wall time.
bool threadCpuTime = false;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Best time of one call of fn: at least `minRepeats` calls and about `budget`
// seconds in all.
double best(const std::function<void()>& fn, int minRepeats, double budget) {
    double bestTime = 1e300, spent = 0.0;
    for (int k = 0; k < minRepeats || spent < budget; ++k) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuTime ? threadSeconds() : 0.0;
        fn();
        const double t = threadCpuTime ? threadSeconds() - cpuStart : seconds(start);
        bestTime = std::min(bestTime, t);
        spent += t;
        if (k >= 1000) break;
    }
    return bestTime;
}

struct WholeRun {
    double wall = 0.0;
    long rssKiB = 0;
    int status = -1;
};

// Runs protmin <copy of file> SD CG 10 10 in a scratch directory.
WholeRun wholeRun(const std::string& protmin, const std::string& file, int threads) {
    WholeRun result;
    const fs::path dir = fs::temp_directory_path() / ("protmin-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string name = fs::path(file).filename().string();
    fs::copy_file(file, dir / name, fs::copy_options::overwrite_existing);
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        const std::string count = std::to_string(threads);
        setenv("PROTMIN_THREADS", count.c_str(), 1);
        execl(protmin.c_str(), protmin.c_str(), name.c_str(), "SD", "CG", "10", "10", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child > 0 && wait4(child, &status, 0, &usage) == child) {
        result.wall = seconds(start);
        result.rssKiB = usage.ru_maxrss;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    fs::remove_all(dir);
    return result;
}

struct Row {
    std::string name;
    int threads = 1;
    int atoms = 0;
    std::size_t pairs = 0;
    double setup = 0, evalEG = 0, evalE = 0, pairsEG = 0, pairsE = 0, sd = 0, cg = 0, ffEG = 0, lbfgs = 0;
    double ffPairsEG = 0, bondedEG = 0, ffBondedEG = 0;
    std::size_t ffPairs = 0;
    WholeRun run;
};

bool measure(const std::string& file, int threads, bool quick, bool cpuTime, const std::string& protmin, Row& row) {
    setThreadCount(threads);
    threadCpuTime = cpuTime && threads == 1;
    row.name = fs::path(file).stem().string();
    row.threads = threads;
    const double budget = quick ? 0.2 : 1.0;
    {
        QuietStdout quiet;
        Parameter parameters;
        bool ok = true;
        LoadOptions chain;
        chain.wholeEntry = false;
        chain.buildHydrogens = false;
        row.setup = best(
            [&] {
                try {
                    if (ok) Structure(file, chain).energies();
                } catch (const Error&) {
                    ok = false;
                }
            },
            quick ? 1 : 2, budget);
        if (!ok) return false;
        {
            Structure s(file, chain);
            MinimizeSettings settings;
            settings.phases = {Phase{Method::LBFGS, 20}};
            settings.rmsForceTolerance = 0.0;
            const auto start = Clock::now();
            const Minimization m = s.minimize(settings);
            row.lbfgs = seconds(start) / std::max(1, m.iterations);
        }

        PreparedStructure p;
        prepareStructure(file, dataDirectory(), parameters, p);
        TermLists& l = p.lists;
        amberFF_minimizer m(p.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, l.nonbonds, DIELECTRIC);
        if (!m.valid()) return false;
        row.atoms = m.numAtoms;
        row.pairs = m.pairCount();
        row.evalEG = best([&] { m.diffEnergy(); }, 3, budget);
        volatile double sink = 0.0;
        row.evalE = best([&] { sink = m.evalEnergy_for_step(1e-3); }, 3, budget);
        {
            BondList noBonds;
            AngleList noAngles;
            DihedralList noDihedrals;
            IDihedralList noImpropers;
            amberFF_minimizer pairsOnly(p.structure, noBonds, noAngles, noDihedrals, noImpropers, l.nonbonds,
                                        DIELECTRIC);
            row.pairsEG = best([&] { pairsOnly.diffEnergy(); }, 3, budget);
            row.pairsE = best([&] { sink = pairsOnly.evalEnergy_for_step(1e-3); }, 3, budget);
        }
        {
            const ForceFieldObjective objective(p.structure, l, DIELECTRIC);
            std::vector<double> x, g(objective.size());
            for (const pdbRecord& r : p.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
            row.ffPairs = objective.kernelPairs();
            row.ffEG = best([&] { sink = objective.evaluate(x.data(), g.data()); }, 3, budget);
            TermLists pairsOnly;
            pairsOnly.nonbonds = l.nonbonds;
            const ForceFieldObjective pairObjective(p.structure, pairsOnly, DIELECTRIC);
            row.ffPairsEG = best([&] { sink = pairObjective.evaluate(x.data(), g.data()); }, 3, budget);
            TermLists bondedOnly = l;
            bondedOnly.nonbonds = NonBondList();
            const ForceFieldObjective bondedObjective(p.structure, bondedOnly, DIELECTRIC);
            row.ffBondedEG = best([&] { sink = bondedObjective.evaluate(x.data(), g.data()); }, 3, budget);
        }
        {
            NonBondList noPairs;
            amberFF_minimizer bondedOnly(p.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, noPairs,
                                         DIELECTRIC);
            row.bondedEG = best([&] { bondedOnly.diffEnergy(); }, 3, budget);
        }
        // Iterations continue from where the previous call left the atoms.
        const int n = quick ? 2 : 5;
        row.sd = best([&] { m.minEnergySD(n); }, 1, budget) / n;
        row.cg = best([&] { m.minEnergyCG(n); }, 1, budget) / n;
    }
    if (!protmin.empty()) row.run = wholeRun(protmin, file, threads);
    return true;
}

// --loop: n evaluations of one kind on one thread, nothing printed.
int loop(const std::string& file, const std::string& kind, long n) {
    setThreadCount(1);
    QuietStdout quiet;
    Parameter parameters;
    PreparedStructure p;
    prepareStructure(file, dataDirectory(), parameters, p);
    TermLists& l = p.lists;
    std::vector<double> x, g(3 * p.structure.atoms.size());
    for (const pdbRecord& r : p.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
    if (kind == "eg" || kind == "bd") {
        NonBondList none;
        amberFF_minimizer m(p.structure, l.bonds, l.angles, l.dihedrals, l.idihedrals, kind == "eg" ? l.nonbonds : none,
                            DIELECTRIC);
        if (!m.valid()) return 1;
        for (long k = 0; k < n; ++k) m.diffEnergy();
        return 0;
    }
    TermLists lists;
    if (kind == "ff") lists = l;
    if (kind == "kf") lists.nonbonds = l.nonbonds;
    if (kind == "bf") lists = l, lists.nonbonds = NonBondList();
    if (kind != "ff" && kind != "kf" && kind != "bf") return 2;
    const ForceFieldObjective objective(p.structure, lists, DIELECTRIC);
    double sum = 0.0;
    for (long k = 0; k < n; ++k) sum += objective.evaluate(x.data(), g.data());
    return std::isfinite(sum) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string protmin;
    std::vector<std::string> files;
    std::vector<int> threadCounts;
    bool quick = false, cpuTime = false;
    std::string loopKind;
    long loopCount = 0;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--loop" && k + 2 < argc) {
            loopKind = argv[++k];
            loopCount = std::atol(argv[++k]);
        } else if (a == "--protmin" && k + 1 < argc) {
            protmin = fs::absolute(argv[++k]).string();
        } else if (a == "--threads" && k + 1 < argc) {
            threadCounts.push_back(std::max(1, std::atoi(argv[++k])));
        } else if (a == "--quick") {
            quick = true;
        } else if (a == "--cpu-time") {
            cpuTime = true;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::printf(
            "usage: bench_minimizer [--protmin <exe>] [--threads <n>]... [--quick] [--cpu-time] [--loop <kind> <n>] "
            "<structure.pdb>...\n");
        return 2;
    }
    if (!loopKind.empty()) return loop(files.front(), loopKind, loopCount);
    const int all = std::max(1u, std::thread::hardware_concurrency());
    if (threadCounts.empty()) threadCounts = all > 1 ? std::vector<int>{1, all} : std::vector<int>{1};

    std::string runs;
    for (int k = 0; k < pairKernelCount(); ++k) runs += std::string(k ? " " : "") + pairKernelAt(k)->name;
    std::printf("CPU: %s\n", cpuName().c_str());
    std::printf("pair kernel: %s (this CPU runs: %s; PROTMIN_KERNEL picks a narrower one), hardware threads: %d\n\n",
                pairKernelName(), runs.c_str(), all);
    if (cpuTime) std::printf("one-thread rows timed by the thread's CPU time (--cpu-time); whole runs by wall time\n\n");
    std::printf("%-19s %3s %6s %10s %8s %8s %7s %6s %6s %6s %6s %7s %7s %7s %6s %6s %7s %6s %8s %6s %7s\n",
                "structure", "thr", "atoms", "pairs", "setup_ms", "eg_ms", "e_ms", "eg_G/s", "e_G/s", "kg_G/s",
                "ke_G/s", "ff_ms", "ff_G/s", "kf_G/s", "bd_ms", "bf_ms", "sd_ms", "cg_ms", "lbfgs_ms", "run_s",
                "rss_MiB");
    int failures = 0;
    for (const std::string& file : files)
        for (int threads : threadCounts) {
            Row r;
            if (!measure(file, threads, quick, cpuTime, protmin, r)) {
                std::printf("%-19s cannot be prepared\n", fs::path(file).stem().string().c_str());
                ++failures;
                continue;
            }
            const double pairs = static_cast<double>(r.pairs);
            const double ffPairs = static_cast<double>(r.ffPairs);
            std::printf(
                "%-19s %3d %6d %10zu %8.1f %8.2f %7.2f %6.2f %6.2f %6.2f %6.2f %7.2f %7.2f %7.2f %6.3f %6.3f %7.1f "
                "%6.1f %8.2f",
                r.name.c_str(), r.threads, r.atoms, r.pairs, 1e3 * r.setup, 1e3 * r.evalEG, 1e3 * r.evalE,
                pairs / r.evalEG * 1e-9, pairs / r.evalE * 1e-9, pairs / r.pairsEG * 1e-9, pairs / r.pairsE * 1e-9,
                1e3 * r.ffEG, ffPairs / r.ffEG * 1e-9, ffPairs / r.ffPairsEG * 1e-9, 1e3 * r.bondedEG,
                1e3 * r.ffBondedEG, 1e3 * r.sd, 1e3 * r.cg, 1e3 * r.lbfgs);
            if (r.run.status == 0)
                std::printf(" %6.2f %7.1f\n", r.run.wall, static_cast<double>(r.run.rssKiB) / 1024.0);
            else if (protmin.empty())
                std::printf(" %6s %7s\n", "-", "-");
            else
                std::printf(" failed (status %d)\n", r.run.status);
            std::fflush(stdout);
        }
    return failures == 0 ? 0 : 1;
}
