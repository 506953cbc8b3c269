#include "AminoRad.h"

bool AminoRad::setParameter(int, int, const char*, const char*) { return false; }
