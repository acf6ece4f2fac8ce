#include "device/access_rights.h"

#include <system_error>

namespace device {

namespace {

namespace fs = std::filesystem;

bool isFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The path as a shell word the user can paste: quoted only when it needs it.
std::string shellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789/._+-") == std::string::npos;
    if (plain) return text;
    // Double quotes, as the commands themselves are shown in single ones.
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

bool UdevReadsFolder(const fs::path& folder) {
    const fs::path normal = folder.lexically_normal();
    // A trailing separator leaves an empty last element; compare without it.
    const fs::path trimmed = normal.has_filename() ? normal : normal.parent_path();
    return trimmed == "/usr/lib/udev/rules.d" || trimmed == "/lib/udev/rules.d";
}

UdevRule LocateUdevRule(const fs::path& executable, const fs::path& sourceTree) {
    const fs::path installed =
        executable.parent_path().parent_path() / "lib" / "udev" / "rules.d" / kUdevRuleFileName;
    if (isFile(installed)) {
        std::error_code error;
        fs::path canonical = fs::weakly_canonical(installed, error);
        if (error) canonical = installed;
        return {canonical, UdevReadsFolder(canonical.parent_path())};
    }
    const fs::path inTree = fs::path("packaging") / "linux" / kUdevRuleFileName;
    if (!sourceTree.empty() && isFile(sourceTree / inTree)) return {sourceTree / inTree, false};
    return {inTree, false};
}

UdevRule LocateUdevRule() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
#ifdef CALLERID_SOURCE_DIR
    const fs::path sourceTree = CALLERID_SOURCE_DIR;
#else
    const fs::path sourceTree;
#endif
    return LocateUdevRule(error ? fs::path() : executable, sourceTree);
}

std::string AccessRightsAdvice(const UdevRule& rule) {
    const std::string path = rule.path.string();
    if (rule.readByUdev) {
        return "The rule that allows it is installed as " + path +
               "; to apply it, run 'sudo udevadm control --reload' and "
               "'sudo udevadm trigger --subsystem-match=hidraw'.";
    }
    return "To allow it, run 'sudo install -m 644 " + shellWord(path) +
           " /etc/udev/rules.d/' and 'sudo udevadm control --reload', then plug the device in "
           "again.";
}

}  // namespace device
