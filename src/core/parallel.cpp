/*
 * Runs indexed chunks of work on a process-wide pool of sleeping workers. The pool is created at
 * the first parallel call with the chosen thread count and dropped when that count changes.
 * parallelFor hands out chunk indices through one atomic counter to the caller and each worker,
 * and waits for every worker before returning. balancedBounds derives chunk boundaries from item
 * weights alone.
 */
#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace protmin {

namespace {

constexpr int kMaxThreads = 256;

// The first of these that holds a count in range: protmin's own, then the ones
// OpenMP programs and Slurm jobs are given. Out of range is not a request for the
// most threads: the next one, or the hardware, counts instead.
int defaultThreadCount() {
    for (const char* name : {"PROTMIN_THREADS", "OMP_NUM_THREADS", "SLURM_CPUS_PER_TASK"}) {
        const char* env = std::getenv(name);
        if (env == nullptr) continue;
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        // The whole value must be digits within range: "8x" or "0" is passed over for the next
        // variable.
        if (end != env && *end == '\0' && n >= 1 && n <= kMaxThreads) return static_cast<int>(n);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min<unsigned>(hw, kMaxThreads));
}

// Set while a thread runs chunks, so a nested parallelFor runs serially instead of asking for a
// pool whose jobMutex its own job already holds.
thread_local bool insideBody = false;

// A fixed set of workers that sleep between jobs. One job runs at a time.
class Pool {
public:
    explicit Pool(int threads) {
        // Threads the system refuses are simply not used: results do not depend on
        // how many there are.
        try {
            // Starting at 1 leaves one share for the calling thread: four threads start three
            // workers.
            for (int k = 1; k < threads; ++k) workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void run(std::size_t chunks, const std::function<void(std::size_t)>& body) {
        std::lock_guard<std::mutex> serial(jobMutex);
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &body;
            jobChunks = chunks;
            next.store(0);
            // Every worker must pass through drain and count down, even when no chunks are left
            // for it, and the generation bump wakes each one for this job only.
            busy = workers.size();
            ++generation;
        }
        wake.notify_all();
        drain(body, chunks);
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting for all workers keeps body, held by reference, alive while any may call it, and
        // the next job cannot start until each worker has finished this one.
        done.wait(lock, [this] { return busy == 0; });
        job = nullptr;
    }

private:
    void drain(const std::function<void(std::size_t)>& body, std::size_t chunks) {
        insideBody = true;
        for (std::size_t c; (c = next.fetch_add(1)) < chunks;) body(c);
        insideBody = false;
    }

    void work() {
        std::size_t seen = 0;
        for (;;) {
            const std::function<void(std::size_t)>* body = nullptr;
            std::size_t chunks = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) return;
                seen = generation;
                body = job;
                chunks = jobChunks;
            }
            drain(*body, chunks);
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (--busy == 0) done.notify_one();
            }
        }
    }

    std::vector<std::thread> workers;
    std::mutex jobMutex;  // one job at a time
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t jobChunks = 0;
    std::atomic<std::size_t> next{0};
    std::size_t busy = 0;
    std::size_t generation = 0;
    bool stopping = false;
};

std::mutex poolMutex;
int chosenThreads = 0;  // 0: not yet read
// setThreadCount resets this pointer, but a running job holds its own copy, so the old pool is
// destroyed only when that job ends.
std::shared_ptr<Pool> pool;  // shared: a running job keeps its pool alive

}  // namespace

int threadCount() {
    std::lock_guard<std::mutex> lock(poolMutex);
    if (chosenThreads == 0) chosenThreads = defaultThreadCount();
    return chosenThreads;
}

void setThreadCount(int n) {
    std::lock_guard<std::mutex> lock(poolMutex);
    // n < 1 reads the environment again rather than keeping the earlier count; n above 256 is cut
    // to 256.
    const int wanted = n < 1 ? defaultThreadCount() : std::min(n, kMaxThreads);
    if (wanted != chosenThreads) pool.reset();
    chosenThreads = wanted;
}

void parallelFor(std::size_t chunks, const std::function<void(std::size_t)>& body) {
    if (chunks == 0) return;
    std::shared_ptr<Pool> p;
    // Nested calls and single chunks skip the pool lock entirely, and a count of 1 makes no pool.
    if (!insideBody && chunks > 1) {
        std::lock_guard<std::mutex> lock(poolMutex);
        if (chosenThreads == 0) chosenThreads = defaultThreadCount();
        if (chosenThreads > 1) {
            if (!pool) pool = std::make_shared<Pool>(chosenThreads);
            p = pool;
        }
    }
    if (!p) {
        for (std::size_t c = 0; c < chunks; ++c) body(c);
        return;
    }
    p->run(chunks, body);
}

std::vector<std::size_t> balancedBounds(std::size_t n, const std::function<double(std::size_t)>& weight,
                                        std::size_t maxChunks) {
    std::vector<std::size_t> bounds{0};
    if (n == 0 || maxChunks <= 1) {
        bounds.push_back(n);
        return bounds;
    }
    double total = 0.0;
    for (std::size_t k = 0; k < n; ++k) total += weight(k);
    const double share = total / static_cast<double>(maxChunks);
    double acc = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        acc += weight(k);
        // A cut falls after the item at which the running weight first reaches one share per chunk
        // formed so far; no cut is made at n, and at most maxChunks chunks form. Weights 1, 1, 1,
        // 1 with maxChunks 2 give a share of 2, a cut after item 1, and bounds 0, 2, 4.
        if (acc >= share * static_cast<double>(bounds.size()) && bounds.size() < maxChunks && k + 1 < n)
            bounds.push_back(k + 1);
    }
    bounds.push_back(n);
    return bounds;
}

}  // namespace protmin
