// bench_plain_window: the yardsticks for the program's start-up, a plain Qt window of the same
// title and size, shown as soon as the application exists. With --measure-text it first
// measures one label in the window's font, as the program's layout must before it is shown;
// with --controls it holds the program's controls with their texts, in the window's font and
// places, and nothing behind them: the floor Qt sets for such a window.
#include "Layout.h"
#include "WindowFont.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QWidget>

namespace {

template <typename Control>
Control* Place(QWidget* parent, const QRect& geometry, const QString& text = {}) {
    auto* control = new Control(parent);
    control->setGeometry(geometry);
    if constexpr (!std::is_same_v<Control, QScrollBar> && !std::is_same_v<Control, QWidget>)
        control->setText(text);
    return control;
}

void AddControls(QWidget& window) {
    window.setFont(WindowFont());
    Place<QWidget>(&window, Layout::kPaintBox1);
    Place<QPushButton>(&window, Layout::kMessung, QStringLiteral("Start"));
    Place<QPushButton>(&window, Layout::kButton1, QStringLiteral("Auto"));
    Place<QPushButton>(&window, Layout::kButton2, QStringLiteral("Auto Off"));
    Place<QPushButton>(&window, Layout::kSave, QStringLiteral("Save"));
    for (const QRect& geometry : {Layout::kScrollBar1, Layout::kScrollBar2})
        Place<QScrollBar>(&window, geometry)->setOrientation(Qt::Vertical);
    // Captions and port buttons sized to their texts, as a Qt window sizes them.
    const auto fitted = [](QWidget* control) {
        const QPoint at = control->pos();
        control->adjustSize();
        control->move(at);
    };
    const std::pair<QRect, const char*> labels[] = {
        {Layout::kLabel1, "Free"},      {Layout::kLabel2, "Pos. AinA"},
        {Layout::kLabel3, "Neg. AinA"}, {Layout::kLabel4, "Pos. AinB"},
        {Layout::kLabel5, "Neg AinB"},  {Layout::kLabel6, "Pos. Din0"},
        {Layout::kLabel7, "Neg. Din0"}};
    for (const auto& [geometry, text] : labels)
        fitted(Place<QLabel>(&window, geometry, QLatin1String(text)));
    fitted(Place<QRadioButton>(&window, Layout::kCOM1, QStringLiteral("COM1")));
    auto* com2 = Place<QRadioButton>(&window, Layout::kCOM2, QStringLiteral("COM2"));
    fitted(com2);
    com2->setChecked(true);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QStringLiteral("--measure-text")))
        static_cast<void>(QFontMetrics(WindowFont()).horizontalAdvance(QStringLiteral("100ms")));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Varn Trigger-Scope"));
    window.resize(715, 355);
    if (arguments.contains(QStringLiteral("--controls")))
        AddControls(window);
    window.show();
    return application.exec();
}
