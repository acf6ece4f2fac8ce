#pragma once

#include <string>

namespace test_support {

// Sets an environment variable of this process, replacing any value it had.
// One file per platform implements it (environment_posix.cpp,
// environment_win32.cpp).
void setEnvironment(const std::string& name, const std::string& value);

}  // namespace test_support
