// Worker threads for the pair computations. Work is cut into chunks that depend on
// the problem alone, never on the number of threads, and callers combine per-chunk
// results in chunk order: a result is the same bits on one thread or many.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace protmin {

// Threads used: the first of PROTMIN_THREADS, OMP_NUM_THREADS and
// SLURM_CPUS_PER_TASK that holds an integer from 1 to 256, otherwise the number of
// hardware threads (at least 1). Read once, at first use.
int threadCount();
// Overrides the count for this process (tests, benchmarks); n < 1 restores the default.
void setThreadCount(int n);

// Runs body(0) ... body(chunks - 1), each exactly once, spread over the threads,
// and returns when all are done. The calling thread takes part. A call made from
// inside a body runs its chunks on the calling thread alone.
void parallelFor(std::size_t chunks, const std::function<void(std::size_t)>& body);

// Cuts items 0..n-1, item k weighing weight(k), into at most maxChunks consecutive
// ranges of about equal weight. Returns the boundaries: chunk c is
// [bounds[c], bounds[c + 1]). n = 0 gives one empty chunk.
std::vector<std::size_t> balancedBounds(std::size_t n, const std::function<double(std::size_t)>& weight,
                                        std::size_t maxChunks);

}  // namespace protmin
