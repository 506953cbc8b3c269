/*
 * Out-of-line constructor and destructor of DArray; members keep their default values.
 */
#include "Graph.h"

DArray::DArray(int n) {}
DArray::~DArray() {}
