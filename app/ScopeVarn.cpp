// The main window and the measurement cycle.
#include "ScopeVarn.h"

#include "Acquisition.h"
#include "DeviceFacts.h"
#include "DeviceProtocol.h"
#include "Layout.h"
#include "Messages.h"
#include "PlotBox.h"
#include "PlotTools.h"
#include "SampleFile.h"
#include "SerialIOdec.h"
#include "Timer.h"
#include "WindowFont.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <limits>

using namespace std::chrono_literals;

namespace {

constexpr auto kAutoRepeatInterval = 500ms;
constexpr auto kFirstGridDelay = 100ms;
constexpr auto kPollInterval = 100ms;
// A poll never waits for a reply: the one due after an arm or after a fetch's final byte is
// over before the next tick.
static_assert(kReplyTimeout < kPollInterval);
constexpr char kSampleFileName[] = "Output.dat";
static_assert(kSampleFileLines == kSampleCount, "Output.dat holds one line per sample");

template <typename Control> Control* Place(QWidget* parent, const char* name, QRect geometry) {
    auto* control = new Control(parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(geometry);
    return control;
}

// Sized to its text like the original font's controls, so that another font never cuts it;
// but never reaching `nextLeft`, where the control to its right begins. A radio button's
// hint keeps a few pixels for a focus frame beyond its text, which it can spare there.
void FitText(QWidget* control, int nextLeft = std::numeric_limits<int>::max()) {
    const int width = std::max(control->width(), control->sizeHint().width());
    control->resize(std::min(width, nextLeft - control->x()), control->height());
}

// The application's style, with a focus frame around a scroll bar that has the keyboard focus,
// which styles such as Fusion do not show.
class FocusFrameStyle : public QProxyStyle {
public:
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control != CC_ScrollBar || !(option->state & State_HasFocus))
            return;
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*option);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
};

// The trigger selector's positions, top to bottom, as the labels beside it name them.
constexpr const char* kTriggerTips[] = {
    "Trigger: free run, no trigger",
    "Trigger: rising edge of input A",
    "Trigger: falling edge of input A",
    "Trigger: rising edge of input B",
    "Trigger: falling edge of input B",
    "Trigger: rising edge of digital input 0",
    "Trigger: falling edge of digital input 0",
};

// The program's icon at the sizes task bars and title bars ask for, rendered from its picture
// by scripts/icons; each file knows its own size.
QIcon ProgramIcon() {
    QIcon icon;
    for (const QFileInfo& file : QDir(QStringLiteral(":/icons")).entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    return icon;
}

} // namespace

TForm1::TForm1(MessageSink showMessage, QWidget* parent)
    : TForm1(showMessage
                 ? DetailedMessageSink([showMessage](MessageKind kind, const QString& text,
                                                     const QString&) { showMessage(kind, text); })
                 : DetailedMessageSink(),
             parent) {}

TForm1::TForm1(DetailedMessageSink showMessage, QWidget* parent)
    : QWidget(parent)
    , showMessage_(showMessage ? std::move(showMessage) : DetailedMessageSink(ShowMessageBox)) {
    BuildLayout();
    plotTools_ = new PlotTools(*this);
    FormCreate();
}

void TForm1::BuildLayout() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Varn Trigger-Scope"));
    setFont(WindowFont());
    move(Layout::kWindowPosition);
    resize(Layout::kWindowSize);

    PaintBox1 = Place<PlotBox>(this, "PaintBox1", Layout::kPaintBox1);
    Messung = Place<QPushButton>(this, "Messung", Layout::kMessung);
    Messung->setText(QStringLiteral("Start"));
    Button1 = Place<QPushButton>(this, "Button1", Layout::kButton1);
    Button1->setText(QStringLiteral("Auto"));
    Button2 = Place<QPushButton>(this, "Button2", Layout::kButton2);
    Button2->setText(QStringLiteral("Auto Off"));
    Save = Place<QPushButton>(this, "Save", Layout::kSave);
    Save->setText(QStringLiteral("Save"));

    // Both selectors have their minimum at the top, move by one for an arrow or a click into
    // the trough, and take the keyboard focus like the buttons, and show it.
    const auto selector = [this](const char* name, QRect geometry, int min, int max, int at) {
        auto* bar = Place<QScrollBar>(this, name, geometry);
        bar->setOrientation(Qt::Vertical);
        bar->setRange(min, max);
        bar->setSingleStep(1);
        bar->setPageStep(1);
        bar->setValue(at);
        bar->setFocusPolicy(Qt::StrongFocus);
        return bar;
    };
    ScrollBar1 = selector("ScrollBar1", Layout::kScrollBar1, 1, 254, 127);
    ScrollBar2 = selector("ScrollBar2", Layout::kScrollBar2, 0, 6, 0);
    static_assert(std::size(kTriggerTips) == 7, "one tip per trigger position");
    ShowSelectorTips();
    // A child made after the selectors, so that it outlives them when the window goes.
    auto* focusFrame = new FocusFrameStyle;
    focusFrame->setParent(this);
    ScrollBar1->setStyle(focusFrame);
    ScrollBar2->setStyle(focusFrame);

    const auto label = [this](const char* name, QRect geometry, const char* text) {
        auto* caption = Place<QLabel>(this, name, geometry);
        caption->setText(QLatin1String(text));
        FitText(caption);
        return caption;
    };
    Label1 = label("Label1", Layout::kLabel1, "Free");
    Label2 = label("Label2", Layout::kLabel2, "Pos. AinA");
    Label3 = label("Label3", Layout::kLabel3, "Neg. AinA");
    Label4 = label("Label4", Layout::kLabel4, "Pos. AinB");
    Label5 = label("Label5", Layout::kLabel5, "Neg AinB");
    Label6 = label("Label6", Layout::kLabel6, "Pos. Din0");
    Label7 = label("Label7", Layout::kLabel7, "Neg. Din0");

    COM1 = Place<QRadioButton>(this, "COM1", Layout::kCOM1);
    COM1->setText(QStringLiteral("COM1"));
    COM2 = Place<QRadioButton>(this, "COM2", Layout::kCOM2);
    COM2->setText(QStringLiteral("COM2"));
    FitText(COM1, COM2->x());
    FitText(COM2);
    COM2->setChecked(true);
    // Of the two port buttons only the selected one is a tab stop; the arrow keys move
    // between them, and a click still gives the focus.
    for (QRadioButton* port : {COM1, COM2}) {
        const auto tabStop = [port](bool selected) {
            port->setFocusPolicy(selected ? Qt::StrongFocus : Qt::ClickFocus);
        };
        tabStop(port->isChecked());
        connect(port, &QRadioButton::toggled, port, tabStop);
    }

    setTabOrder(Messung, Save);
    setTabOrder(Save, ScrollBar1);
    setTabOrder(ScrollBar1, Button1);
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, COM1);
    setTabOrder(COM1, COM2);
    setTabOrder(COM2, ScrollBar2);
    Messung->setFocus();

    // Bound only now, so that setting up the controls runs no handler.
    // First of its connections, so that every tool told of a block finds it noted.
    connect(this, &TForm1::BlockFetched, this, [this] { blockFetched_ = true; });
    connect(PaintBox1, &PlotBox::clicked, this, &TForm1::PaintBox1Click);
    connect(Messung, &QPushButton::clicked, this, &TForm1::MessungClick);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Save, &QPushButton::clicked, this, &TForm1::SaveClick);
    connect(ScrollBar1, &QScrollBar::valueChanged, this, &TForm1::ScrollBar1Change);
    connect(ScrollBar2, &QScrollBar::valueChanged, this, &TForm1::ScrollBar2Change);
    // A radio button's handler runs when it becomes the selected one, not on every click.
    connect(COM1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            COM1Click();
    });
    connect(COM2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            COM2Click();
    });

    Timer1 = new Timer(kAutoRepeatInterval, this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2 = new Timer(kFirstGridDelay, this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer3 = new Timer(kPollInterval, this);
    Timer3->setObjectName(QStringLiteral("Timer3"));
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
    connect(Timer3, &QTimer::timeout, this, &TForm1::Timer3Timer);
    // The poll and the first grid run from the moment the window is built, before the
    // start-up sequence and while its messages wait.
    Timer2->setEnabled(true);
    Timer3->setEnabled(true);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FitFrame();
    // Decoding the icon's pictures takes longer than building the window, so the window comes
    // first and the icon right after, from the event loop.
    if (!iconSet_) {
        iconSet_ = true;
        QMetaObject::invokeMethod(
            this, [this] { setWindowIcon(ProgramIcon()); }, Qt::QueuedConnection);
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    FitFrame();
}

// The outer size includes the window manager's frame, which is known only some time after the
// window is shown, when the window manager has put its frame around it (and the window has
// moved inside it); never without a window manager. It is taken off once, when first known.
void TForm1::FitFrame() {
    if (framed_ || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - geometry().size();
    if (frame.isNull())
        return;
    framed_ = true;
    resize(Layout::kWindowSize - frame);
}

void TForm1::FormCreate() {
    OpenStartupPort(PortMessages(), PortFileNotes());
    TriggerLevel = 128;
    TriggerMode = 0;
    SendStartupCommand();
}

void TForm1::Arm() {
    Timer3->setEnabled(false);
    ArmMeasurement();
    // The next poll comes a full interval after the arm's last byte.
    Timer3->setEnabled(true);
}

void TForm1::MessungClick() {
    Arm();
}

void TForm1::Timer1Timer() {
    Arm();
}

void TForm1::Button1Click() {
    Timer1->setEnabled(true);
}

void TForm1::Button2Click() {
    Timer1->setEnabled(false);
}

void TForm1::Timer2Timer() {
    PaintBox1->DrawGrid();
    Timer2->setEnabled(false);
}

void TForm1::Timer3Timer() {
    // A block that broke off is neither drawn nor kept; the plot shows the last whole one.
    PollDevice([this] {
        PaintBox1->DrawGrid();
        PaintBox1->DrawTrace(Samples);
        emit BlockFetched();
    });
}

void TForm1::PaintBox1Click() {
    PaintBox1->DrawGrid();
}

void TForm1::ScrollBar1Change() {
    TriggerLevel = device::kTopCode - ScrollBar1->value();
    ShowSelectorTips();
}

void TForm1::ScrollBar2Change() {
    TriggerMode = ScrollBar2->value();
    ShowSelectorTips();
}

// The level has no readout on the window: its tip gives it in volts, and the trigger's tip says
// what its position means.
void TForm1::ShowSelectorTips() {
    const int level = device::kTopCode - ScrollBar1->value();
    ScrollBar1->setToolTip(QStringLiteral("Trigger level: %1 V (code %2)")
                               .arg(level / device::kCodesPerVolt, 0, 'f', 2)
                               .arg(level));
    ScrollBar2->setToolTip(QLatin1String(kTriggerTips[ScrollBar2->value()]));
}

void TForm1::SaveClick() {
    if (const auto error = WriteSampleFile(QString::fromLatin1(kSampleFileName), Samples))
        showMessage_(MessageKind::Error, *error, {});
}

void TForm1::COM1Click() {
    SelectCom1(PortMessages(), PortFileNotes());
}

void TForm1::COM2Click() {
    SelectCom2(PortMessages(), PortFileNotes());
}

PortErrorFn TForm1::PortMessages() const {
    return [this](const PortError& error) {
        std::cerr << OpenFailureLine(qPrintable(QCoreApplication::applicationName()), error.port,
                                     error.failure)
                  << std::endl;
        showMessage_(MessageKind::Port, QString::fromStdString(error.message),
                     QString::fromStdString(OpenFailureDetails(error.port, error.failure)));
    };
}

PortFileNoteFn TForm1::PortFileNotes() {
    return [this](const std::string& note) {
        // Read again at each port button; the same fault is told once.
        if (note == portFileNote_)
            return;
        portFileNote_ = note;
        std::cerr << qPrintable(QCoreApplication::applicationName()) << ": " << note << std::endl;
    };
}
