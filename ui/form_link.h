#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/tnrhid.h"

namespace ui {

// The window's device link, set as the watcher expects it (shared, first
// device), its events handed to the form's handlers nrHid1AfterReceive and
// nrHid1Close, and the device list's changes to `deviceListChanged`. The same
// for every toolkit's form.
template <typename Form, typename DeviceListChanged>
std::unique_ptr<device::TnrHid> MakeFormLink(device::HidBackend& backend, Form& form,
                                             DeviceListChanged deviceListChanged) {
    auto link = std::make_unique<device::TnrHid>(backend);
    link->SetSharedMode(true);
    link->SetDeviceIndex(0);
    link->SetOnAfterReceive(
        [&form](device::TnrHid& com, const std::uint8_t* buffer, std::uint32_t received) {
            form.nrHid1AfterReceive(com, buffer, received);
        });
    link->SetOnClose([&form](device::TnrHid& com) { form.nrHid1Close(com); });
    link->SetOnDeviceListChanged([changed = std::move(deviceListChanged)](
                                     const std::vector<std::string>& names) { changed(names); });
    return link;
}

}  // namespace ui
