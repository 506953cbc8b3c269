// One energy-and-gradient evaluation of the force-field objective with a cut-off,
// on one thread, by structure size: the cost per atom should stay flat as the
// structures grow. Per structure:
//   atoms     after preparation
//   prepare   reading and preparing the whole file, every chain (as the option form
//             reads it, without building atoms)
//   list      setting the cut-off and building the cluster-pair list (the first
//             evaluation less a later one); minimisation builds the list again
//             whenever some atom has moved by half the buffer
//   eval_eg   one energy-and-gradient evaluation with the list current (best of a few)
//   eval_e    one energy-only evaluation (best of a few)
//   us/atom   eval_eg per atom, microseconds
//   bonded    the bonded part of eval_eg: the same objective without its non-bonded
//             list (bonds, angles, torsions, impropers, 1-4 pairs), best of a few
//   share     bonded / eval_eg
// Times are the calling thread's CPU time, which other work on the machine does
// not stretch as it stretches wall time. Usage:
//   bench_cutoff [--cutoff R] [--quick] <structure.pdb>...
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench_common.h"
#include "protmin/core/config.h"
#include "protmin/data/Parameter.h"
#include "protmin/forcefield/objective.h"
#include "protmin/prepare/pipeline.h"
#include "app/report.h"
#include "core/parallel.h"
#include "kernels/pairkernel.h"

using namespace protmin;
using protmin_bench::QuietStdout;
using protmin_bench::cpuName;

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double timed(const std::function<void()>& fn) {
    const double start = cpuSeconds();
    fn();
    return cpuSeconds() - start;
}

double best(const std::function<void()>& fn, int repeats) {
    double t = 1e300;
    for (int k = 0; k < repeats; ++k) t = std::min(t, timed(fn));
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    double radius = 12.0;
    int repeats = 5;
    std::vector<std::string> files;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--cutoff" && k + 1 < argc)
            radius = std::atof(argv[++k]);
        else if (a == "--quick")
            repeats = 2;
        else
            files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: bench_cutoff [--cutoff R] [--quick] <structure.pdb>...\n");
        return 2;
    }
    setThreadCount(1);
    std::printf("cut-off %.1f A, one thread, kernel %s on %s, CPU time\n", radius, pairKernelName(),
                cpuName().c_str());
    std::printf("%-28s %9s %10s %10s %10s %10s %8s %9s %6s\n", "structure", "atoms", "prepare", "list", "eval_eg",
                "eval_e", "us/atom", "bonded", "share");
    for (const std::string& file : files) {
        Parameter parameters;
        PreparedStructure p;
        double prepare = 0.0;
        try {
            PrepareOptions options;
            options.entry = true;
            const QuietStdout quiet;
            prepare = timed([&] { prepareStructure(file, dataDirectory(), parameters, options, p); });
        } catch (const Error& e) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), e.what());
            return 1;
        }
        std::vector<double> x;
        x.reserve(3 * p.structure.atoms.size());
        for (const pdbRecord& r : p.structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
        volatile double sink = 0.0;
        double first = 0.0, evalEG = 0.0, evalE = 0.0, bonded = 0.0;
        {
            ForceFieldObjective objective(p.structure, p.lists, DIELECTRIC);
            std::vector<double> g(objective.size());
            first = timed([&] {
                objective.setCutoff(radius);
                sink = objective.evaluate(x.data(), g.data());
            });
            evalEG = best([&] { sink = objective.evaluate(x.data(), g.data()); }, repeats);
            evalE = best([&] { sink = objective.evaluate(x.data(), nullptr); }, repeats);
        }
        {
            TermLists lists = p.lists;
            lists.nonbonds = NonBondList();
            const ForceFieldObjective objective(p.structure, lists, DIELECTRIC);
            std::vector<double> g(objective.size());
            bonded = best([&] { sink = objective.evaluate(x.data(), g.data()); }, 2 * repeats);
        }
        const std::size_t atoms = p.structure.atoms.size();
        std::printf("%-28s %9zu %9.2fs %8.1fms %8.1fms %8.1fms %8.3f %7.2fms %5.1f%%\n",
                    std::filesystem::path(file).stem().string().c_str(), atoms, prepare, 1e3 * (first - evalEG),
                    1e3 * evalEG, 1e3 * evalE, 1e6 * evalEG / static_cast<double>(atoms), 1e3 * bonded,
                    100.0 * bonded / evalEG);
        std::fflush(stdout);
    }
    return 0;
}
