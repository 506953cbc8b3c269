/*
 * Holds an int array of n heap elements; a non-positive n leaves it empty.
 */
#include "protmin/topology/Graph.h"

namespace protmin {

DArray::DArray(int n) {
    if (n <= 0) return;
    storage = std::make_unique<int[]>(static_cast<std::size_t>(n));
    data = storage.get();
    size = n;
}

DArray::~DArray() {
    storage.reset();
    data = nullptr;
    size = 0;
}

}  // namespace protmin
