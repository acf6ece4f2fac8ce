// The gadget feeder: runs inside the test's virtual machine, plays the
// caller-ID boxes of the scenario table through USB gadgets to the shipped
// recorder, and leaves what happened in a results folder for the host.
//
//   callerid-vm-feeder <results folder> <recorder> [scenario...]
//
// Without scenario names it runs every row, one after another, each in a
// recorder of its own. Exit status 0 when every row was acted out to its
// end, 1 when one failed (its runner.log says why), 2 for bad arguments.

#include <iostream>
#include <string>
#include <vector>

#include "tests/vm/gadget/scenario_run.h"
#include "tests/vm/vm_scenarios.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " <results folder> <recorder> [scenario...]\n";
        return 2;
    }
    std::vector<const vmtest::Scenario*> rows;
    for (int i = 3; i < argc; ++i) {
        const vmtest::Scenario* row = vmtest::findScenario(argv[i]);
        if (row == nullptr) {
            std::cerr << "no scenario called " << argv[i] << "\n";
            return 2;
        }
        rows.push_back(row);
    }
    if (rows.empty()) {
        for (const auto& row : vmtest::scenarios()) rows.push_back(&row);
    }
    bool allDone = true;
    for (const vmtest::Scenario* row : rows) {
        std::cout << "scenario " << row->name << ": running" << std::endl;
        const vmtest::RunPlaces places{std::filesystem::path(argv[1]) / row->name,
                                       std::filesystem::path("/home/tester") / row->name, argv[2],
                                       "/sys/kernel/config"};
        const bool done = vmtest::runScenario(*row, places);
        std::cout << "scenario " << row->name << ": " << (done ? "done" : "failed") << std::endl;
        allDone = allDone && done;
    }
    return allDone ? 0 : 1;
}
