// protmin: the front door. One include gives a consumer the Structure class
// (prepare/structure.h): read a PDB entry, report its energy, minimise it, edit
// its torsions, write it. Everything is in namespace protmin; failures throw
// protmin::Error (core/error.h), whose kind() is the program's exit status for
// them. The layers' own headers stay available under protmin/<layer>/.
#pragma once

#include "protmin/core/error.h"
#include "protmin/core/message.h"
#include "protmin/core/random.h"
#include "protmin/prepare/structure.h"
