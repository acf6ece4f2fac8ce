#include <cstdlib>
#include <stdexcept>

#include "tests/support/environment.h"

namespace test_support {

// The C runtime's copy of the environment, which getenv reads (also in the
// DLLs of this process that share the runtime).
void setEnvironment(const std::string& name, const std::string& value) {
    if (::_putenv_s(name.c_str(), value.c_str()) != 0) {
        throw std::runtime_error("cannot set " + name);
    }
}

}  // namespace test_support
