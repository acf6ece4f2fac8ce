// The recorder on Windows: one window that records the caller-ID device's
// signals and saves them when the device goes away or the window closes.

#include <windows.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "device/device_trace.h"
#include "device/hidapi_backend.h"
#include "device/traced_backend.h"
#include "ui/form_design.h"
#include "ui/win32/temporary_folder.h"
#include "ui/win32/tform1.h"
#include "ui/win32/wide_text.h"

namespace {

// A failure before or instead of the window: said on the standard error (a
// script or a test may have given one) and in a message box.
int fail(const std::string& what) {
    std::cerr << "callerid-recorder: " << what << std::endl;
    MessageBoxW(nullptr, ui::win32::Widen(what).c_str(), L"callerid-recorder",
                MB_OK | MB_ICONERROR);
    return 1;
}

int run(HINSTANCE instance, int showCommand) {
    // The signal files land in the folder the program was started from: for
    // a double-click, the program's own folder. The device trace, when asked
    // for, lies beside them.
    const std::filesystem::path folder = std::filesystem::current_path();
    const std::unique_ptr<device::DeviceTrace> deviceTrace =
        device::DeviceTraceFromEnvironment(folder);
    const device::ActiveDeviceTraceScope activeTrace(deviceTrace.get());

    // hidapi must be initialized before any other thread starts.
    std::unique_ptr<device::HidBackend> backend;
    try {
        backend = device::MakeHidapiBackend();
        if (deviceTrace) backend = device::MakeTracedBackend(std::move(backend), *deviceTrace);
    } catch (const std::exception& error) {
        return fail(error.what());
    }

    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>(instance, *backend, folder);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    Form1 = form.get();
    ShowWindow(form->Handle(), showCommand);
    UpdateWindow(form->Handle());
    // Recording from where the recording would be lost: the window works on
    // behind the warning, and the user may close it and start again.
    if (ui::win32::RunsFromTemporaryFolder()) {
        std::cerr << "callerid-recorder: " << ui::win32::kTemporaryFolderWarning << std::endl;
        MessageBoxW(form->Handle(), ui::win32::Widen(ui::win32::kTemporaryFolderWarning).c_str(),
                    ui::win32::Widen(ui::design::kCaption).c_str(), MB_OK | MB_ICONWARNING);
    }

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    const bool lost = form->FinalSaveFailed();
    Form1 = nullptr;
    form.reset();
    // A launcher or a script can tell that the recording was lost.
    return lost ? 1 : 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    return run(instance, showCommand);
}
