// optionrun: a run of the option form: the same preparation and report as the
// five-argument form, then the chosen objective minimised phase by phase with the
// chosen minimisers to a tolerance, with a progress line, a trace, a summary of
// how each phase ended, and a complete output structure written where asked.
#pragma once

#include "app/cli.h"

namespace protmin {

// The exit status of the run (the statuses of the five-argument form).
int runOptionForm(const CliOptions& options);

}  // namespace protmin
