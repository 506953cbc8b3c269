// clash_example: count the steric clashes of a protein, remove what randomised
// torsion turns can remove, count again and write the result.
//   clash_example <input.pdb> <output.pdb>
// Exit status: 0 done, 1 force-field data missing, 2 usage, 3 bad input,
// 4 output not written, 255 an atom of no known element. Every message goes to
// standard output.

#include <cstdio>
#include <string>

#include "protmin/data/Parameter.h"
#include "protmin/toolkit/clash.h"
#include "protmin/core/config.h"
#include "protmin/core/error.h"
#include "protmin/prepare/pipeline.h"

using namespace protmin;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Usage: %s <input.pdb> <output.pdb>\n", argc > 0 ? argv[0] : "clash_example");
        return 2;
    }

    // Residues, slots and records exactly as a minimisation run builds them.
    PreparedStructure prepared;
    try {
        prepareStructure(argv[1], dataDirectory(), parm, prepared);
    } catch (const protmin::Error& e) {
        std::printf("%s\n", e.what());
        return static_cast<int>(e.kind());  // 1 for the data, 3 for the input, as the program
    }

    try {
        countClashes(prepared.structure, prepared.residues.get());
        clashRemoval(prepared.structure, prepared.residues.get());
        countClashes(prepared.structure, prepared.residues.get());
    } catch (const protmin::Error& e) {
        std::printf("%s\n", e.what());
        return 255;
    }

    if (!prepared.structure.write(std::string(argv[2]))) {
        std::printf("Cannot write %s\n", argv[2]);
        return 4;
    }
    return 0;
}
