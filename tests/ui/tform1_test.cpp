#include "ui/tform1.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "device/fake_hid_backend.h"
#include "tests/device/test_support.h"
#include "tests/ui/qt_test_application.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using device::FakeHidBackend;

constexpr const char* kPath = "/dev/hidraw-test";

const auto* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ui_test::ApplicationEnvironment);

using ui_test::processUntil;

std::size_t fileSize(const char* name) { return fs::exists(name) ? fs::file_size(name) : 0; }

// Each test runs in a fresh current directory, where the window saves.
class RecorderWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        m_previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "recorder-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        fs::current_path(m_dir);
    }
    void TearDown() override {
        m_form.reset();
        fs::current_path(m_previous);
        fs::remove_all(m_dir);
    }

    TForm1& openWindow(std::chrono::milliseconds pause = 10ms) {
        m_form = std::make_unique<TForm1>(m_backend, m_dir, pause);
        m_form->show();
        return *m_form;
    }

    void plugAndWaitForOpen() {
        m_backend.plug(device::test::callerId(kPath));
        ASSERT_TRUE(processUntil([&] { return m_form->nrHid1->Active(); }));
    }

    // Sends reports of 64 samples (the device has no report IDs, so the
    // window sees 65 bytes with a 0 first) and waits until all are read.
    void stream(int reports) {
        for (int r = 0; r < reports; ++r)
            m_backend.sendReport(kPath, std::vector<std::uint8_t>(64, std::uint8_t(r)));
        ASSERT_TRUE(m_backend.waitUntilDrained(5s));
    }

    bool labelShows(QLabel* label, const QString& text) {
        return processUntil([&] { return label->text() == text; });
    }

    fs::path m_previous;
    fs::path m_dir;
    FakeHidBackend m_backend;
    std::unique_ptr<TForm1> m_form;
};

struct LabelDesign {
    const char* name;
    QString text;
    QPoint position;
};

TEST_F(RecorderWindow, ShowsItsDesign) {
    TForm1& form = openWindow(500ms);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Ravdok CallerID Cihazlar için sorun kaydedici"));
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(processUntil([&] { return form.frameGeometry() == QRect(187, 248, 544, 230); }))
        << "outer geometry " << form.frameGeometry().x() << "," << form.frameGeometry().y() << " "
        << form.frameGeometry().width() << "x" << form.frameGeometry().height();
    EXPECT_EQ(form.GroupBox1->title(), QString());
    EXPECT_EQ(form.GroupBox1->geometry(), form.rect());

    const LabelDesign labels[] = {
        {"Label1",
         QStringLiteral("Programı kapatmadan  önce, çağrı yapınız. Sadece son 1 dakika  içindeki "
                        "sinyaller kaydedilir. "),
         {8, 40}},
        {"Label3",
         QStringLiteral("Programı kapattıktan sonra oluşan sinyal0.dat, sinyal1.dat sinyal2.dat "
                        "sinyal3.dat... dosyalarını gönderin"),
         {8, 64}},
        {"Label4",
         QStringLiteral("Bu sayı sabit duruyorsa cihaz bağlantısında sorun var demektir. >"),
         {72, 96}},
        {"Label2", QStringLiteral("000"), {416, 88}},
        {"Label5", QStringLiteral("Bu sayıyı bildirin :"), {72, 136}},
        {"Label6", QStringLiteral(" "), {163, 136}},
    };
    for (const auto& design : labels) {
        auto* label = form.GroupBox1->findChild<QLabel*>(QString::fromLatin1(design.name));
        ASSERT_NE(label, nullptr) << design.name;
        EXPECT_EQ(label->text(), design.text) << design.name;
        EXPECT_EQ(label->pos(), design.position) << design.name;
        EXPECT_TRUE(label->isVisible()) << design.name;
    }
    EXPECT_EQ(form.Label6->size(), QSize(37, 13));
    EXPECT_EQ(form.Label2->font().pixelSize(), 24);
    EXPECT_EQ(form.Label1->font().pixelSize(), 11);
    EXPECT_FALSE(form.nrDeviceBox1->isVisible());
    EXPECT_EQ(form.Timer1->interval(), 100);
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST_F(RecorderWindow, Label2ShowsZeroFromTheFirstTick) {
    TForm1& form = openWindow(500ms);
    EXPECT_EQ(form.Label2->text(), QStringLiteral("000"));
    EXPECT_TRUE(labelShows(form.Label2, QStringLiteral("0")));
}

TEST_F(RecorderWindow, NumbersFollowTheRecordingAndFallBackAfterASave) {
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    EXPECT_TRUE(processUntil([&] { return form.nrDeviceBox1->count() == 1; }));
    EXPECT_EQ(form.nrDeviceBox1->itemText(0), QStringLiteral("Ravdok - Caller ID Device"));

    stream(3);
    EXPECT_TRUE(labelShows(form.Label2, QStringLiteral("48")));
    EXPECT_TRUE(labelShows(form.Label6, QStringLiteral("65")));

    m_backend.unplug(kPath);  // the read fails, the link closes and saves
    EXPECT_TRUE(labelShows(form.Label2, QStringLiteral("0")));
    EXPECT_EQ(form.Label6->text(), QStringLiteral("65")) << "keeps the last report's length";
    for (const char* name : {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}) {
        EXPECT_EQ(fileSize(name), 48u) << name;
    }
}

TEST_F(RecorderWindow, ClosingWithAnOpenLinkSavesTheRecording) {
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(10);
    form.close();
    EXPECT_FALSE(form.nrHid1->Active());
    for (const char* name : {"sinyal0.dat", "sinyal1.dat", "sinyal2.dat", "sinyal3.dat"}) {
        EXPECT_EQ(fileSize(name), 160u) << name;
    }
}

TEST_F(RecorderWindow, ClosingWithNoDeviceWritesNothing) {
    TForm1& form = openWindow();
    EXPECT_TRUE(labelShows(form.Label2, QStringLiteral("0")));
    form.close();
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(RecorderWindow, AFailedSaveStaysOnScreenUntilASaveSucceeds) {
    fs::create_directory("sinyal2.dat");
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(5);
    m_backend.unplug(kPath);

    const QString expected =
        QStringLiteral("Sinyal dosyaları kaydedilemedi: sinyal2.dat: Is a directory");
    ASSERT_TRUE(processUntil([&] { return form.saveNotice()->isVisible(); }));
    EXPECT_EQ(form.saveNotice()->text(), expected);
    EXPECT_EQ(form.saveNotice()->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_TRUE(labelShows(form.Label2, QStringLiteral("80"))) << "the samples are kept";
    EXPECT_FALSE(fs::exists("sinyal0.dat"));

    fs::remove("sinyal2.dat");
    plugAndWaitForOpen();
    stream(5);
    m_backend.unplug(kPath);
    ASSERT_TRUE(processUntil([&] { return !form.saveNotice()->isVisible(); }));
    EXPECT_EQ(fileSize("sinyal0.dat"), 160u) << "both connections' samples, saved once";
}

TEST_F(RecorderWindow, AFinalSaveThatFailsIsShownBeforeTheEnd) {
    fs::create_directory("sinyal2.dat");
    TForm1& form = openWindow();
    plugAndWaitForOpen();
    stream(2);

    QString shown;
    QTimer::singleShot(50, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    form.close();
    EXPECT_EQ(shown, QStringLiteral("Sinyal dosyaları kaydedilemedi: sinyal2.dat: Is a directory"));
    EXPECT_TRUE(form.FinalSaveFailed()) << "the program's exit status depends on it";
}

}  // namespace
