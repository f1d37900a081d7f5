// Tool windows of the main window: their place on the screen, remembered, and their keys.
#include "ToolWindow.h"

#include "PortList.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QWidget>

#include <algorithm>

namespace {

// Between the main window's frame and a tool window's.
constexpr int kGap = 8;
const QString kPlaceKey = QStringLiteral("/place");
// A few lines per tool window; anything far larger is not a file of ours.
constexpr qint64 kLargestSettingsFile = 64 * 1024;

// The settings file at `path` is read and written only where it is absent or a regular file of
// a sensible size: a FIFO would hold the window until someone writes to it, a device for ever.
bool Usable(const QString& path) {
    if (path.isEmpty())
        return false;
    const QFileInfo file(path);
    return !file.exists() || (file.isFile() && file.size() <= kLargestSettingsFile);
}

// `wanted` moved up or down into `area`, its height shrunk to it where larger.
QRect KeepInsideVertically(QRect wanted, const QRect& area) {
    wanted.setHeight(std::min(wanted.height(), area.height()));
    wanted.moveTop(std::clamp(wanted.top(), area.top(), area.bottom() - wanted.height() + 1));
    return wanted;
}

bool FitsAcross(const QRect& rect, const QRect& area) {
    return rect.left() >= area.left() && rect.right() <= area.right();
}

} // namespace

QRect KeepInside(QRect wanted, const QRect& area) {
    wanted.setWidth(std::min(wanted.width(), area.width()));
    wanted.moveLeft(std::clamp(wanted.left(), area.left(), area.right() - wanted.width() + 1));
    return KeepInsideVertically(wanted, area);
}

QRect PlaceBeside(const QRect& main, QSize size, const QRect& area) {
    const QRect right = KeepInsideVertically(QRect(main.topRight() + QPoint(kGap, 0), size), area);
    if (FitsAcross(right, area))
        return right;
    const QRect left = right.translated(main.left() - kGap - size.width() - right.left(), 0);
    if (FitsAcross(left, area))
        return left;
    return KeepInside(right, area);
}

ToolWindow::ToolWindow(QWidget& window, QWidget& main)
    : QObject(&window)
    , window_(window)
    , main_(main) {
    window_.installEventFilter(this);
    main_.installEventFilter(this);
    for (const QKeySequence& keys :
         {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)})
        connect(new QShortcut(keys, &window_), &QShortcut::activated, &window_, &QWidget::close);
}

QString ToolWindow::SettingsPath() {
    const std::string folder = SettingsFolder();
    return folder.empty() ? QString()
                          : QDir::fromNativeSeparators(QString::fromStdString(folder)) +
                                QStringLiteral("/tool-windows.conf");
}

QSize ToolWindow::FrameAround(QSize size) const {
    const QWidget& framed = window_.testAttribute(Qt::WA_WState_Created) &&
                                    window_.frameGeometry() != window_.geometry()
                                ? window_
                                : main_;
    return size + framed.frameGeometry().size() - framed.geometry().size();
}

void ToolWindow::Place() {
    const QString path = SettingsPath();
    QRect place; // the frame's top left and the client area's size
    if (Usable(path))
        place =
            QSettings(path, QSettings::IniFormat).value(window_.objectName() + kPlaceKey).toRect();
    QRect frame;
    // A remembered place on a screen still there stays on that screen; one on a screen since
    // gone, or a file's nonsense, comes to the main window's.
    const QScreen* screen = main_.screen();
    if (place.isValid()) {
        if (const QScreen* there = QGuiApplication::screenAt(place.center()))
            screen = there;
        frame = KeepInside(QRect(place.topLeft(), FrameAround(place.size())),
                           screen->availableGeometry());
    } else {
        frame = PlaceBeside(main_.frameGeometry(), FrameAround(window_.size()),
                            screen->availableGeometry());
    }
    window_.resize(window_.size() + frame.size() - FrameAround(window_.size()));
    window_.move(frame.topLeft());
}

void ToolWindow::KeepOnScreen() {
    const QScreen* screen = window_.screen();
    const QRect frame = window_.frameGeometry();
    const QRect inside = KeepInside(frame, screen->availableGeometry());
    if (inside == frame)
        return;
    window_.resize(window_.size() + inside.size() - frame.size());
    window_.move(inside.topLeft());
}

void ToolWindow::Remember() const {
    const QString path = SettingsPath();
    if (!Usable(path))
        return;
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(window_.objectName() + kPlaceKey, QRect(window_.pos(), window_.size()));
}

bool ToolWindow::eventFilter(QObject* watched, QEvent* event) {
    // Closed by the user or with the main window: the place it had is where it opens next. A
    // tool window would outlive its main window's close, and the program's end, on the screen.
    if (watched == &window_ && event->type() == QEvent::Hide)
        Remember();
    else if (watched == &main_ && event->type() == QEvent::Close && window_.isVisible())
        window_.close();
    return QObject::eventFilter(watched, event);
}
