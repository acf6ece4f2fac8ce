// window-snapshot OUT.png: shows the recorder's window as a user first sees
// it (no device yet), waits for the first refresh, and saves what it shows.
// Run it under an X server, e.g. tools/render-window.sh.

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include <filesystem>
#include <iostream>

#include "device/hidapi_backend.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: window-snapshot OUT.png\n";
        return 2;
    }
    auto backend = device::MakeHidapiBackend();
    QApplication application(argc, argv);
    // No device is expected; a save would land in the current folder.
    TForm1 form(*backend, std::filesystem::current_path());
    form.show();
    int status = 1;
    QTimer::singleShot(400, [&] {
        status = form.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        form.close();
    });
    application.exec();
    if (status != 0) std::cerr << "window-snapshot: could not write " << argv[1] << "\n";
    return status;
}
