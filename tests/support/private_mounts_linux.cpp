#include "tests/support/private_mounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace test_support {

namespace {

struct Mount {
    std::uint64_t id = 0;
    std::string point;
};

// /proc/self/mountinfo writes a space, a tab, a line break or a backslash
// in a path as a three-digit octal escape.
std::string unescape(const std::string& field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string path;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) &&
            octal(field[i + 2]) && octal(field[i + 3])) {
            path += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0'));
            i += 3;
        } else {
            path += field[i];
        }
    }
    return path;
}

// The mounts this process can see from its root: the mount ID and the
// mount point, the first and fifth fields of each line.
std::vector<Mount> visibleMounts() {
    std::vector<Mount> mounts;
    std::ifstream info("/proc/self/mountinfo");
    for (std::string line; std::getline(info, line);) {
        std::istringstream fields(line);
        Mount mount;
        std::string parent, device, root, point;
        if (fields >> mount.id >> parent >> device >> root >> point) {
            mount.point = unescape(point);
            mounts.push_back(mount);
        }
    }
    return mounts;
}

std::optional<std::uint64_t> mountIdOf(const std::filesystem::path& path) {
    struct statx status {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return status.stx_mnt_id;
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

std::string MakePrivateMountNamespace(const std::filesystem::path& folder) {
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare");
    // The copies of shared mounts that a new namespace starts with still
    // pass mounts to their peers outside it until they are made private.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return {};
    if (errno != EINVAL) return failed("mount --make-rprivate /");
    // "/" is no mount point: a chroot, whose root lies on a file system
    // mounted outside it, out of reach. Make private what can be reached.
    const std::vector<Mount> mounts = visibleMounts();
    for (const Mount& mount : mounts) {
        if (::mount(nullptr, mount.point.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
            return failed("mount --make-private " + mount.point);
    }
    const auto id = mountIdOf(folder);
    if (!id) return failed("statx " + folder.string());
    for (const Mount& mount : mounts) {
        if (mount.id == *id) return {};
    }
    return folder.string() +
           " lies on a file system mounted outside this root (\"/\" is no mount point, as in a "
           "chroot), which cannot be made private from here";
}

}  // namespace test_support
