#pragma once
// A mount namespace of the calling process's own, for tests that mount a
// small file system (a full disk, say) and must not let it reach the rest
// of the machine.

#include <filesystem>
#include <string>

namespace test_support {

// Moves this process into a new mount namespace in which no mount made at
// or below `folder` propagates anywhere else: every mount this process can
// see is made private. Where "/" is no mount point (a chroot), that is done
// mount by mount, and it holds only when `folder` lies on one of them.
// Returns empty when done, else why not (no right to unshare, a file system
// mounted outside this root): the test skips with that reason. Call it
// before the process starts a second thread: unshare() refuses a process
// that has several.
std::string MakePrivateMountNamespace(const std::filesystem::path& folder);

}  // namespace test_support
