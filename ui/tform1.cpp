#include "ui/tform1.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <utility>

#include "capture/block_normalize.h"
#include "ui/form_design.h"
#include "ui/form_link.h"
#include "ui/lifecycle_trace.h"

TForm1* Form1 = nullptr;

namespace {

namespace design = ui::design;

QFont dialogFont(int pixelSize) {
    // "MS Sans Serif" where it exists; elsewhere a sans-serif of about its
    // width, so that the texts fit the layout, then any sans-serif.
    QFont font;
    font.setFamilies({QString::fromUtf8(design::kFontFamily),
                      QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QRect toRect(design::Box box) { return {box.left, box.top, box.width, box.height}; }

QLabel* makeLabel(QWidget* parent, const design::LabelDesign& part) {
    auto* label = new QLabel(QString::fromUtf8(part.text), parent);
    label->setObjectName(QString::fromLatin1(part.name));
    label->setGeometry(toRect(part.box));
    return label;
}

// A label sizes itself to its text, from its top-left corner.
void autoSize(QLabel* label) { label->resize(label->sizeHint()); }

}  // namespace

TForm1::TForm1(device::HidBackend& backend, std::filesystem::path directory,
               std::chrono::milliseconds watcherPause, QWidget* parent)
    : QWidget(parent), m_watcherPause(watcherPause), m_directory(std::move(directory)) {
    buildParts();
    nrHid1 = ui::MakeFormLink(backend, *this, [this](const std::vector<std::string>& names) {
        if (m_recorder) m_recorder->DeviceListChanged(names);
    });
    FormCreate();
}

TForm1::~TForm1() {
    // The watcher reaches m_recorder through the link's handlers: it must be
    // stopped (and the link closed, saving) before the pointer changes.
    if (m_recorder) m_recorder->Release();
    m_recorder.reset();
    nrHid1.reset();
    if (Form1 == this) Form1 = nullptr;
}

void TForm1::buildParts() {
    setWindowTitle(QString::fromUtf8(design::kCaption));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setFont(dialogFont(design::kFontPixels));
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Window, buttonFace.color(QPalette::Button));
    setPalette(buttonFace);
    setAutoFillBackground(true);
    move(design::kOuter.left, design::kOuter.top);
    resize(design::kOuter.width, design::kOuter.height);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(rect());

    nrDeviceBox1 = new QComboBox(GroupBox1);
    nrDeviceBox1->setObjectName(QStringLiteral("nrDeviceBox1"));
    nrDeviceBox1->setGeometry(toRect(design::kDeviceBox));
    nrDeviceBox1->setPlaceholderText(QString::fromUtf8(design::kDeviceBoxText));
    nrDeviceBox1->setVisible(false);

    Label1 = makeLabel(GroupBox1, design::kLabel1);
    Label3 = makeLabel(GroupBox1, design::kLabel3);
    Label4 = makeLabel(GroupBox1, design::kLabel4);
    Label2 = makeLabel(GroupBox1, design::kLabel2);
    Label2->setFont(dialogFont(design::kBigFontPixels));
    Label5 = makeLabel(GroupBox1, design::kLabel5);
    Label6 = makeLabel(GroupBox1, design::kLabel6);
    for (QLabel* label : {Label1, Label2, Label3, Label4, Label5}) autoSize(label);

    m_saveNotice = makeLabel(GroupBox1, design::kSaveNotice);
    QPalette red = m_saveNotice->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_saveNotice->setPalette(red);
    m_saveNotice->setVisible(false);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(design::kTimerIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    Timer1->start();
}

void TForm1::FormCreate() {
    // The recorder's news comes from other threads; the widgets are this one's.
    recorder::Recorder::Callbacks callbacks;
    callbacks.saveOutcomeChanged = [this] {
        QMetaObject::invokeMethod(this, &TForm1::showSaveOutcome, Qt::QueuedConnection);
    };
    callbacks.deviceListChanged = [this] {
        QMetaObject::invokeMethod(this, &TForm1::showDeviceNames, Qt::QueuedConnection);
    };
    m_recorder = std::make_unique<recorder::Recorder>(*nrHid1, m_directory, std::move(callbacks),
                                                      m_watcherPause);
    m_recorder->Start();
}

void TForm1::FormClose() {
    if (m_released) return;
    m_released = true;
    Timer1->stop();
    ui::TraceLifecycle(QStringLiteral("releasing the device link, saving what it recorded"));
    const std::optional<std::string> failure = m_recorder->Release();
    ui::TraceLifecycle(failure ? QStringLiteral("released; the save failed: ") +
                                     QString::fromStdString(*failure)
                               : QStringLiteral("released"));
    Timer1Timer();  // the numbers as they stand at the end
    if (failure) {
        m_finalSaveFailed = true;
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(*failure));
    }
}

void TForm1::Timer1Timer() {
    const recorder::Status status = m_recorder->Snapshot();
    const QString length = QString::number(status.channel0Length);
    if (Label2->text() != length) {
        Label2->setText(length);
        autoSize(Label2);
    }
    if (status.lastReceived && status.lastReceived != m_shownReceived) {
        m_shownReceived = status.lastReceived;
        Label6->setText(QString::number(*status.lastReceived));
    }
}

void TForm1::nrHid1AfterReceive(device::TnrHid&, const std::uint8_t* Buffer,
                                std::uint32_t Received) {
    // Label6 follows through the recorder's last length, read by the timer:
    // nothing here waits for the window.
    m_recorder->AfterReceive(Buffer, Received);
}

void TForm1::nrHid1Close(device::TnrHid& Com) { m_recorder->LinkClosed(Com); }

void TForm1::msDc(std::span<std::uint8_t> samples) { capture::msDc(samples); }

void TForm1::closeEvent(QCloseEvent* event) {
    ui::TraceLifecycle(event->spontaneous() ? QStringLiteral("close event from the window system")
                                            : QStringLiteral("close event"));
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
    resize(design::kOuter.width - frameWidth, design::kOuter.height - frameHeight);
    move(design::kOuter.left, design::kOuter.top);
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (GroupBox1) GroupBox1->setGeometry(rect());
}

void TForm1::showDeviceNames() {
    QStringList items;
    for (const auto& name : m_recorder->Snapshot().deviceNames)
        items << QString::fromStdString(name);
    nrDeviceBox1->clear();
    nrDeviceBox1->addItems(items);
}

void TForm1::showSaveOutcome() {
    const std::optional<std::string> failure = m_recorder->Snapshot().saveFailure;
    m_saveNotice->setText(QString::fromStdString(failure.value_or(std::string())));
    m_saveNotice->setVisible(failure.has_value());
}
