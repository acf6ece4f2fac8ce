#include <cstdlib>
#include <stdexcept>

#include "tests/support/environment.h"

namespace test_support {

void setEnvironment(const std::string& name, const std::string& value) {
    if (::setenv(name.c_str(), value.c_str(), 1) != 0) {
        throw std::runtime_error("cannot set " + name);
    }
}

}  // namespace test_support
