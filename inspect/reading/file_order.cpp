#include "inspect/reading/file_order.h"

namespace inspect {

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::array<std::size_t, kChannels> ChannelOrder(const std::vector<std::string>& names) {
    std::array<std::size_t, kChannels> order{};
    std::array<bool, kChannels> taken{};
    std::vector<std::size_t> rest;
    for (std::size_t i = 0; i < names.size() && i < kChannels; ++i) {
        const auto name = BaseName(names[i]);
        const int c = name.size() == 11 && name.starts_with("sinyal") && name.ends_with(".dat") &&
                              name[6] >= '0' && name[6] <= '3'
                          ? name[6] - '0'
                          : -1;
        if (c >= 0 && !taken[c]) {
            order[c] = i;
            taken[c] = true;
        } else {
            rest.push_back(i);
        }
    }
    for (int c = 0, r = 0; c < kChannels; ++c)
        if (!taken[c]) order[c] = rest.at(r++);
    return order;
}

}  // namespace inspect
