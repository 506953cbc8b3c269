// The generalized-Born term beside the vacuum force-field objective: one
// energy-and-gradient evaluation of each (best of a few) with every kernel variant
// this CPU runs on one thread, then the widest on all hardware threads, and their
// ratio; the CPU's name first. With --dump, prints instead what an
// independent program needs to evaluate the same term (per atom: charge, radius,
// screening factor, coordinates) and protmin's energies and gradient, for
// tools/gb_openmm_check.py.
// Usage:
//   bench_gb [--cpu-time] <structure.pdb>...     (--cpu-time: one-thread rows in CPU time)
//   bench_gb --dump <structure.pdb>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.h"
#include "app/report.h"
#include "core/parallel.h"
#include "forcefield/gb_obc.h"
#include "kernels/pairkernel.h"
#include "protmin/core/config.h"
#include "protmin/core/error.h"
#include "protmin/data/Parameter.h"
#include "protmin/forcefield/objective.h"
#include "protmin/prepare/pipeline.h"

using namespace protmin;
using protmin_bench::QuietStdout;
using protmin_bench::cpuName;

namespace {

using Clock = std::chrono::steady_clock;
// --cpu-time: one-thread rows by the thread's CPU time, which other work sharing
// the machine does not stretch.
bool threadCpuTime = false;
bool oneThread = false;

double now() {
    if (threadCpuTime && oneThread) {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    }
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double best(const std::function<void()>& fn, int repeats) {
    double bestTime = 1e300;
    for (int k = 0; k < repeats; ++k) {
        const double start = now();
        fn();
        bestTime = std::min(bestTime, now() - start);
    }
    return bestTime;
}

// The reader's warnings are not part of the output.
void prepareQuietly(const std::string& file, Parameter& parameters, PreparedStructure& p) {
    const QuietStdout quiet;
    prepareStructure(file, dataDirectory(), parameters, p);
}

std::vector<double> coordinates(const pdb& structure) {
    std::vector<double> x;
    for (const pdbRecord& r : structure.atoms) x.insert(x.end(), {r.x, r.y, r.z});
    return x;
}

void dump(const std::string& file) {
    Parameter parameters;
    PreparedStructure p;
    prepareQuietly(file, parameters, p);
    const GbObc gb(assignGbParameters(p.structure, p.lists));
    const std::vector<double> x = coordinates(p.structure);
    std::vector<double> g(gb.size());
    const GbEnergy e = gb.evaluate(x.data(), g.data());
    std::printf("# atom charge radius screen x y z dE/dx dE/dy dE/dz\n");
    for (int k = 0; k < gb.atoms; ++k) {
        std::printf("%d %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", k, gb.p.charge[k], gb.p.radius[k],
                    gb.p.screen[k], x[3 * k], x[3 * k + 1], x[3 * k + 2], g[3 * k], g[3 * k + 1], g[3 * k + 2]);
    }
    std::printf("coulomb %.17g\nsolvent %.17g\noffset %.17g\nenergy %.17g %.17g\n", gb.p.coulomb,
                gb.p.solventDielectric, gb.p.offset, e.gb, e.sa);
}

void timing(const std::string& file) {
    Parameter parameters;
    PreparedStructure p;
    prepareQuietly(file, parameters, p);
    const ForceFieldObjective vacuum(p.structure, p.lists, DIELECTRIC);
    const GbObc gb(assignGbParameters(p.structure, p.lists));
    const std::vector<double> x = coordinates(p.structure);
    std::vector<double> g(vacuum.size());
    volatile double sink = 0.0;
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    const std::string before = pairKernelName();
    // Every variant on one thread, then the widest on all threads. The variant
    // serves both terms: the ratio compares like with like.
    for (int k = 0; k <= pairKernelCount(); ++k) {
        const int threads = k < pairKernelCount() ? 1 : static_cast<int>(hw);
        if (k == pairKernelCount() && hw == 1) break;
        selectPairKernel(pairKernelAt(k < pairKernelCount() ? k : 0)->name);
        setThreadCount(threads);
        oneThread = threads == 1;
        const double tVacuum = best([&] { sink = vacuum.evaluate(x.data(), g.data()); }, 5);
        const double tGb = best([&] { sink = gb.evaluate(x.data(), g.data()).total(); }, 3);
        const double tGbEnergy = best([&] { sink = gb.evaluate(x.data(), nullptr).total(); }, 3);
        std::printf("%-22s %6d atoms %-6s %2d threads  vacuum_eg %8.2f ms  gb_eg %8.2f ms  gb_e %8.2f ms  "
                    "gb/vacuum %6.2f\n",
                    file.substr(file.find_last_of('/') + 1).c_str(), gb.atoms, pairKernelName(), threads,
                    1e3 * tVacuum, 1e3 * tGb, 1e3 * tGbEnergy, tGb / tVacuum);
    }
    selectPairKernel(before.c_str());
    setThreadCount(0);
    (void)sink;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    bool dumpMode = false;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--dump") == 0) {
            dumpMode = true;
        } else if (std::strcmp(argv[k], "--cpu-time") == 0) {
            threadCpuTime = true;
        } else {
            files.emplace_back(argv[k]);
        }
    }
    if (files.empty() || (dumpMode && files.size() != 1)) {
        std::fprintf(stderr, "usage: bench_gb [--cpu-time] <structure.pdb>...\n       bench_gb --dump <structure.pdb>\n");
        return 2;
    }
    try {
        if (dumpMode) {
            dump(files[0]);
        } else {
            std::printf("CPU: %s\n", cpuName().c_str());
            for (const std::string& f : files) timing(f);
        }
    } catch (const Error& e) {
        std::fprintf(stderr, "bench_gb: %s\n", e.what());
        return static_cast<int>(e.kind());
    }
    return 0;
}
