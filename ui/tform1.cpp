#include "ui/tform1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <iostream>
#include <mutex>

#include "capture/block_normalize.h"
#include "capture/close_time_save.h"

TForm1* Form1 = nullptr;

namespace {

// Outer size and position of the window, frame included.
constexpr int kLeft = 187;
constexpr int kTop = 248;
constexpr int kOuterWidth = 544;
constexpr int kOuterHeight = 230;

QFont dialogFont(int pixelSize) {
    // "MS Sans Serif" where it exists; elsewhere a sans-serif of about its
    // width, so that the texts fit the layout, then any sans-serif.
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

// A label sizes itself to its text, from its top-left corner.
void autoSize(QLabel* label) { label->resize(label->sizeHint()); }

}  // namespace

TForm1::TForm1(device::HidBackend& backend, std::chrono::milliseconds watcherPause, QWidget* parent)
    : QWidget(parent), m_watcherPause(watcherPause) {
    buildParts();
    nrHid1 = std::make_unique<device::TnrHid>(backend);
    nrHid1->SetSharedMode(true);
    nrHid1->SetDeviceIndex(0);
    nrHid1->SetOnAfterReceive([this](device::TnrHid& com, const std::uint8_t* buffer, std::uint32_t received) {
        nrHid1AfterReceive(com, buffer, received);
    });
    nrHid1->SetOnClose([this](device::TnrHid& com) { nrHid1Close(com); });
    nrHid1->SetOnDeviceListChanged([this](const std::vector<std::string>& names) {
        // The watcher refreshes the list; the widget belongs to this thread.
        QMetaObject::invokeMethod(this, [this, names] { setDeviceNames(names); }, Qt::QueuedConnection);
    });
    FormCreate();
}

TForm1::~TForm1() {
    release();
    nrHid1.reset();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::buildParts() {
    setWindowTitle(QStringLiteral("Ravdok CallerID Cihazlar için sorun kaydedici"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFont(dialogFont(11));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    move(kLeft, kTop);
    resize(kOuterWidth, kOuterHeight);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(rect());

    nrDeviceBox1 = new QComboBox(GroupBox1);
    nrDeviceBox1->setObjectName(QStringLiteral("nrDeviceBox1"));
    nrDeviceBox1->setGeometry(9, 16, 176, 21);
    nrDeviceBox1->setPlaceholderText(QStringLiteral("Veriviz - Caller ID Device"));
    nrDeviceBox1->setVisible(false);

    Label1 = makeLabel(GroupBox1, "Label1",
                       QStringLiteral("Programı kapatmadan  önce, çağrı yapınız. Sadece son 1 dakika  "
                                      "içindeki sinyaller kaydedilir. "),
                       {8, 40, 439, 13});
    Label3 = makeLabel(GroupBox1, "Label3",
                       QStringLiteral("Programı kapattıktan sonra oluşan sinyal0.dat, sinyal1.dat "
                                      "sinyal2.dat sinyal3.dat... dosyalarını gönderin"),
                       {8, 64, 480, 13});
    Label4 = makeLabel(GroupBox1, "Label4",
                       QStringLiteral("Bu sayı sabit duruyorsa cihaz bağlantısında sorun var demektir. >"),
                       {72, 96, 303, 13});
    Label2 = makeLabel(GroupBox1, "Label2", QStringLiteral("000"), {416, 88, 39, 29});
    Label2->setFont(dialogFont(24));
    Label5 = makeLabel(GroupBox1, "Label5", QStringLiteral("Bu sayıyı bildirin :"), {72, 136, 79, 13});
    Label6 = makeLabel(GroupBox1, "Label6", QStringLiteral(" "), {163, 136, 37, 13});
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5}) autoSize(label);

    m_saveNotice = makeLabel(GroupBox1, "SaveNotice", QString(), {8, 160, 520, 13});
    QPalette red = m_saveNotice->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_saveNotice->setPalette(red);
    m_saveNotice->setVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(100);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

void TForm1::FormCreate() {
    m_intake = std::make_unique<capture::ReportIntake>();
    m_watcher = std::make_unique<device::TThread1>(*nrHid1, m_watcherPause);
    m_watcher->Start();
}

void TForm1::FormClose() {
    if (m_released) return;
    const unsigned attemptsBefore = m_saveAttempts.load();
    release();  // closes the link on this thread, saving what it recorded
    if (m_intake->Channel0Length() > 0 && m_saveAttempts.load() == attemptsBefore) {
        // Samples kept after an earlier save failed: this is their last chance.
        nrHid1Close(*nrHid1);
    }
    if (m_intake->Channel0Length() > 0) {
        QString failure;
        {
            std::lock_guard lock(m_failureMutex);
            failure = m_lastFailure;
        }
        QMessageBox::critical(this, windowTitle(), failure);
    }
}

void TForm1::Timer1Timer() {
    const QString length = QString::number(m_intake->Channel0Length());
    if (Label2->text() != length) {
        Label2->setText(length);
        autoSize(Label2);
    }
    const auto received = m_intake->LastReceived();
    if (received && received != m_shownReceived) {
        m_shownReceived = received;
        Label6->setText(QString::number(*received));
    }
}

void TForm1::nrHid1AfterReceive(device::TnrHid&, const std::uint8_t* Buffer, std::uint32_t Received) {
    // Label6 follows through the intake's last length, read by the timer:
    // nothing here waits for the window.
    m_intake->AfterReceive(Buffer, Received);
}

void TForm1::nrHid1Close(device::TnrHid& Com) {
    Com.SetActive(false);  // already closed; makes sure nothing is delivered any more
    ++m_saveAttempts;
    const auto result = capture::SaveSignals(m_intake->channels());
    std::optional<QString> failure;
    switch (result.outcome) {
        case capture::SaveOutcome::NothingToSave:
            return;
        case capture::SaveOutcome::Saved:
            break;
        case capture::SaveOutcome::Failed:
            std::cerr << result.message << std::endl;
            failure = QString::fromStdString(result.message);
            {
                std::lock_guard lock(m_failureMutex);
                m_lastFailure = *failure;
            }
            break;
    }
    QMetaObject::invokeMethod(this, [this, failure] { showSaveOutcome(failure); }, Qt::QueuedConnection);
}

void TForm1::msDc(std::span<std::uint8_t> samples) { capture::msDc(samples); }

void TForm1::closeEvent(QCloseEvent* event) {
    FormClose();
    QWidget::closeEvent(event);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The frame's size is known only once the window manager has framed the
    // window; then the outer size can be made 544 by 230.
    QTimer::singleShot(0, this, &TForm1::fitOuterSize);
}

void TForm1::fitOuterSize() {
    const QRect outer = frameGeometry();
    const int frameWidth = outer.width() - width();
    const int frameHeight = outer.height() - height();
    resize(kOuterWidth - frameWidth, kOuterHeight - frameHeight);
    move(kLeft, kTop);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (GroupBox1) GroupBox1->setGeometry(rect());
}

void TForm1::setDeviceNames(const std::vector<std::string>& names) {
    QStringList items;
    for (const auto& name : names) items << QString::fromStdString(name);
    QStringList current;
    for (int i = 0; i < nrDeviceBox1->count(); ++i) current << nrDeviceBox1->itemText(i);
    if (items == current) return;
    nrDeviceBox1->clear();
    nrDeviceBox1->addItems(items);
}

void TForm1::showSaveOutcome(const std::optional<QString>& failure) {
    m_saveNotice->setText(failure.value_or(QString()));
    m_saveNotice->setVisible(failure.has_value());
}

void TForm1::release() {
    if (m_released) return;
    m_released = true;
    Timer1->stop();
    if (m_watcher) m_watcher->ReleaseLink();
    Timer1Timer();  // the numbers as they stand at the end
}
