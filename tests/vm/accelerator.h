#pragma once
// Which accelerator the test's virtual machine runs on. A /dev/kvm node
// proves nothing: in a nested setup whose processor shows no virtualization
// the node is there, KVM is chosen, and the guest stops at its first
// instruction ("KVM internal error ... emulation failure") while QEMU waits
// forever. So KVM is used only when a probe boot under it reaches a known
// point within seconds: a boot sector that asks QEMU to exit with a status
// of its choosing. Everything else runs under TCG.

#include <filesystem>
#include <string>

namespace vmtest {

struct Accelerator {
    std::string name;    // "kvm" or "tcg"
    std::string reason;  // why, in a few words, for the test's output
};

// Boots the probe with `qemu` in `dir` (its files stay there).
Accelerator ChooseAccelerator(const std::filesystem::path& qemu, const std::filesystem::path& dir);

}  // namespace vmtest
