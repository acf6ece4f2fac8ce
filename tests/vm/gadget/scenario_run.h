#pragma once
// Acts one row of the scenario table out inside the virtual machine and
// leaves what happened in its results folder, for the host to check:
//
//   runner.log                 what was done and seen, with the seconds since the start;
//                              the last line "done", or "failed: <why>"
//   <box>-<n>.bin              the reports the host took on the box's connection n
//   <box>-<n>.node             the hidraw node of that connection
//   save-<k>/sinyalN.dat       the four files as save k left them
//   final/sinyalN.dat          the files as the recorder left them at its end
//   exit-status                "exited 0", "killed by signal 9", ...
//   recorder.stdout, recorder.stderr
//
// Every wait is on an event (inotify on /dev, on the box's hidraw node, on
// the recorder's folder and its standard error; the writers' progress; the
// recorder's end), bounded by a time limit after which the row fails.

#include <filesystem>

#include "tests/vm/vm_scenarios.h"

namespace vmtest {

struct RunPlaces {
    std::filesystem::path results;   // this row's results folder (made by the run)
    std::filesystem::path work;      // the recorder's folder (made by the run)
    std::filesystem::path recorder;  // the program
    std::filesystem::path configfs;  // where configfs is mounted
};

// Returns true when every action was done; on a failure the log says why,
// and whatever the row had started (the recorder, the gadgets) is taken down.
bool runScenario(const Scenario& scenario, const RunPlaces& places);

}  // namespace vmtest
