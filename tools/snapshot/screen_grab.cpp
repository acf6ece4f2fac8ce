// screen-grab OUT.png [X Y WIDTH HEIGHT]: saves what the X display shows (a
// part of it when given), for pictures of windows drawn by other programs,
// such as the Windows build of the recorder under Wine.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 6) {
        std::cerr << "usage: screen-grab OUT.png [X Y WIDTH HEIGHT]\n";
        return 2;
    }
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::cerr << "screen-grab: no screen\n";
        return 1;
    }
    int area[4] = {0, 0, -1, -1};
    for (int i = 0; argc == 6 && i < 4; ++i) area[i] = std::stoi(argv[2 + i]);
    const QPixmap picture = screen->grabWindow(0, area[0], area[1], area[2], area[3]);
    if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[1]))) {
        std::cerr << "screen-grab: could not write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
