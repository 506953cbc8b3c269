// five_argument_run: protmin <input.pdb> <SD|CG> <SD|CG> <steps1> <steps2>: the
// input as one chain numbered 1, 2, 3, ..., the report on standard output, the
// classic objective minimised in two phases, S<input.pdb> and status written.
#pragma once

#include <string>

namespace protmin {

// The exit status of the run; library errors are left to the caller.
int runFiveArgumentForm(int argc, char** argv);

// The five-argument form's way to fail: the message on standard output.
int stopWithMessage(int status, const std::string& message);

}  // namespace protmin
