// clash_example: count the steric clashes of a protein, remove what randomised
// torsion turns can remove, count again and write the result; through the
// library's front door.
//   clash_example <input.pdb> <output.pdb>
// Exit status: 0 done, 2 usage, else the library error's kind (1 force-field data
// missing, 3 bad input, 4 output not written). Every message goes to standard output.

#include <cstdio>

#include "protmin/protmin.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("Usage: %s <input.pdb> <output.pdb>\n", argc > 0 ? argv[0] : "clash_example");
        return 2;
    }
    try {
        // The atoms as given, one chain numbered 1, 2, 3, ...: the clash search works
        // on the residues exactly as the file holds them.
        protmin::LoadOptions load;
        load.wholeEntry = false;
        load.buildHydrogens = false;
        protmin::Structure s(argv[1], load);
        const auto report = [&s] {
            const protmin::ClashCounts c = s.clashes();
            std::printf("Initial All Clash = %u   Only main main  clash %u\n", c.all, c.mainChain);
        };
        report();
        protmin::RandomStream stream;  // the library's default seed: the same turns every run
        s.removeClashes(stream);
        report();
        s.write(argv[2]);
    } catch (const protmin::Error& e) {
        std::printf("%s\n", e.what());
        return static_cast<int>(e.kind());
    }
    return 0;
}
