// The recorder: one window that records the caller-ID device's signals and
// saves them when the device goes away or the window closes.

#include <QApplication>
#include <QMessageBox>

#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "device/device_trace.h"
#include "device/hidapi_backend.h"
#include "device/traced_backend.h"
#include "ui/lifecycle_trace.h"
#include "ui/qt_platform.h"
#include "ui/termination_signals.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    // Before anything reads the environment: on Wayland, XWayland keeps the
    // window above the others where the native backend cannot.
    ui::SelectQtPlatform(argc, argv);

    // The signal files land in the folder the program was started from.
    const std::filesystem::path folder = std::filesystem::current_path();
    // Off unless asked for; when off, the backend is hidapi's own, untouched.
    const std::unique_ptr<device::DeviceTrace> deviceTrace =
        device::DeviceTraceFromEnvironment(folder);
    const device::ActiveDeviceTraceScope activeTrace(deviceTrace.get());

    // hidapi must be initialized before any other thread starts, the
    // toolkit's own included.
    std::unique_ptr<device::HidBackend> backend;
    std::string startFailure;
    try {
        backend = device::MakeHidapiBackend();
        if (deviceTrace) backend = device::MakeTracedBackend(std::move(backend), *deviceTrace);
    } catch (const std::exception& error) {
        startFailure = error.what();
    }

    QApplication application(argc, argv);
    const ui::LifecycleTrace trace;
    if (!backend) {
        std::cerr << "callerid-recorder: " << startFailure << std::endl;
        QMessageBox::critical(nullptr, QStringLiteral("callerid-recorder"),
                              QString::fromStdString(startFailure));
        return 1;
    }

    TerminationSignals termination;
    TForm1 form(*backend, folder);
    Form1 = &form;
    QObject::connect(&termination, &TerminationSignals::received, &form, &QWidget::close);
    form.show();
    const int status = application.exec();
    Form1 = nullptr;
    // A launcher or a script can tell that the recording was lost.
    const int exitStatus = form.FinalSaveFailed() ? 1 : status;
    ui::TraceLifecycle(QStringLiteral("the event loop ended; exit status %1").arg(exitStatus));
    return exitStatus;
}
