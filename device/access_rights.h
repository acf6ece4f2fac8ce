#pragma once
// What to tell the user when the device cannot be opened for lack of access
// rights: where the udev rule that grants them is, and the two commands that
// put it into effect.

#include <filesystem>
#include <string>

namespace device {

inline constexpr const char* kUdevRuleFileName = "70-callerid-recorder.rules";

struct UdevRule {
    std::filesystem::path path;
    // udev reads the rule where it is (installed under /usr), so reloading is
    // enough; otherwise it must be copied into /etc/udev/rules.d first.
    bool readByUdev = false;
};

// Whether udev reads rules from folder: /usr/lib/udev/rules.d and
// /lib/udev/rules.d (besides /etc and /run, where nothing is installed).
bool UdevReadsFolder(const std::filesystem::path& folder);

// The rule for the program at executable: the one installed with it
// (<prefix>/bin/program beside <prefix>/lib/udev/rules.d/), else the one in
// sourceTree's packaging/linux/ (a program run from its build folder), else
// that relative path alone. Only looks at the file system.
UdevRule LocateUdevRule(const std::filesystem::path& executable,
                        const std::filesystem::path& sourceTree);

// The same for this process: its executable and the tree it was built from.
UdevRule LocateUdevRule();

// One or two sentences for a message that has just said "permission
// denied": names the rule and the two commands to run, then what follows.
std::string AccessRightsAdvice(const UdevRule& rule);

}  // namespace device
