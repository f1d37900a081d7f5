// The window's layout, its selectors and its start-up, offscreen.
#include "Acquisition.h"
#include "PlotBox.h"
#include "Pty.h"
#include "ScopeVarn.h"
#include "SerialIOdec.h"
#include "Timer.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Mapping a port name to this path makes opening that port fail, which is how the start-up tests
// bring up the error messages.
const QString kMissing = QStringLiteral("/nonexistent/varn-device");

// The QAbstractButton cast covers push buttons and radio buttons alike. Any other control gives an
// empty string, which matches the default caption in the layout table.
QString Caption(QWidget* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    return {};
}

// The window that is being built while its start-up messages show.
TForm1* FormUnderConstruction() {
    // While the constructor runs, form_ is still null, because make_unique has not returned, so
    // the window has to be found among the application's top-level widgets. The first TForm1 wins,
    // so a test must destroy the earlier form before it builds the one it looks for.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* form = qobject_cast<TForm1*>(widget))
            return form;
    return nullptr;
}

// Whether the control has room for its whole text: a label as wide as its text, a radio
// button with its text beside the indicator.
bool ShowsWholeText(QWidget* control) {
    // The style is asked for the contents rectangle, which leaves out the indicator, so only the
    // space really left for the text is compared with the text's width. The button's own width
    // would count the indicator as room.
    if (auto* button = qobject_cast<QRadioButton*>(control)) {
        QStyleOptionButton option;
        // initFrom copies the widget's general state, such as its rectangle and font metrics, but
        // not a button's text, so the text is set separately.
        option.initFrom(button);
        option.text = button->text();
        const QRect text =
            button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
        return text.width() >= button->fontMetrics().horizontalAdvance(button->text());
    }
    return control->width() >= control->sizeHint().width();
}

} // namespace

// Each test gets a fresh window on a pseudo-terminal that stands in for COM2. Messages the window
// raises are collected in messages_ instead of opening boxes, so a test can check that there were
// none. The port itself and TriggerLevel and TriggerMode are reached as globals, not through the
// form. Tests of the start-up drop the form made by init and build another under port mappings of
// their own.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        // The order matters: the form opens COM2 in its constructor, so the device and the mapping
        // to it must exist by then.
        device_ = std::make_unique<Pty>();
        com2_ = std::make_unique<PortMapping>("COM2", device_->devicePath());
        form_ = std::make_unique<TForm1>(
            [this](MessageKind, const QString& text) { messages_ << text; });
        // Drains the bytes sent at start-up, so that what a test reads later comes from its own
        // actions.
        device_->readUntilQuiet(50ms);
    }
    // Takes things down in the reverse order of init: the form first, then the open port, and only
    // then the mapping and the device beneath. The same test object serves all tests, so the
    // messages must be emptied as well.
    void cleanup() {
        form_.reset();
        CLOSECOM();
        com2_.reset();
        device_.reset();
        messages_.clear();
    }

    void controlsStandWhereTheyBelong_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        // The name serves both as the row's title and as the object name that the test looks up.
        // Controls without a caption of their own rely on the empty default.
        const auto row = [](const char* name, const char* kind, QRect geometry,
                            const char* caption = "") {
            QTest::newRow(name) << name << kind << geometry << caption;
        };
        row("PaintBox1", "PlotBox", {8, 8, 545, 273});
        row("Messung", "QPushButton", {32, 288, 81, 25}, "Start");
        row("Button1", "QPushButton", {144, 288, 81, 25}, "Auto");
        row("Button2", "QPushButton", {256, 288, 81, 25}, "Auto Off");
        row("Save", "QPushButton", {480, 288, 73, 25}, "Save");
        row("ScrollBar1", "QScrollBar", {561, 0, 16, 281});
        row("ScrollBar2", "QScrollBar", {593, 0, 16, 281});
        row("Label1", "QLabel", {632, 16, 21, 13}, "Free");
        row("Label2", "QLabel", {632, 56, 46, 13}, "Pos. AinA");
        row("Label3", "QLabel", {632, 96, 48, 13}, "Neg. AinA");
        row("Label4", "QLabel", {632, 136, 46, 13}, "Pos. AinB");
        row("Label5", "QLabel", {632, 176, 45, 13}, "Neg AinB");
        row("Label6", "QLabel", {632, 216, 46, 13}, "Pos. Din0");
        row("Label7", "QLabel", {632, 256, 48, 13}, "Neg. Din0");
        row("COM1", "QRadioButton", {568, 288, 49, 25}, "COM1");
        row("COM2", "QRadioButton", {624, 288, 57, 25}, "COM2");
    }
    void controlsStandWhereTheyBelong() {
        QFETCH(QString, name);
        auto* control = form_->findChild<QWidget*>(name);
        QVERIFY(control);
        // This is the exact class name, so a control replaced by a subclass with its own Q_OBJECT
        // would fail here.
        QTEST(QString::fromLatin1(control->metaObject()->className()), "kind");
        QFETCH(QRect, geometry);
        // A label, a port button and the plot are as wide as their text, at least as wide as
        // laid out.
        const bool fitsText = qobject_cast<QLabel*>(control) ||
                              qobject_cast<QRadioButton*>(control) ||
                              qobject_cast<PlotBox*>(control);
        // Controls that fit their text may grow to the right only: corner and height stay exact.
        // Label1, laid out 21 wide, passes at 25 if its size hint is no more than 25, but fails at
        // 20, or if it has moved by one pixel.
        const auto placed = [&](QRect actual) {
            if (!fitsText)
                return actual == geometry;
            return actual.topLeft() == geometry.topLeft() && actual.height() == geometry.height() &&
                   actual.width() >= geometry.width() && ShowsWholeText(control);
        };
        QVERIFY2(placed(control->geometry()), qPrintable(QDebug::toString(control->geometry())));
        QTEST(Caption(control), "caption");
        // Resizing the window moves nothing.
        form_->resize(900, 500);
        QVERIFY2(placed(control->geometry()), qPrintable(QDebug::toString(control->geometry())));
    }

    // With either font the port buttons show their whole text and stand apart, and the
    // legend keeps clear of them.
    void portButtonsStandApart() {
        // QFontInfo reports the font really in use, not the one asked for. If the requested family
        // were absent and another substituted, the run would otherwise measure the wrong font
        // unnoticed.
        const QString family = qEnvironmentVariable("VARN_TEST_FONT_FAMILY");
        if (!family.isEmpty())
            QCOMPARE(QFontInfo(form_->COM1->font()).family(), family);
        const QRect com1 = form_->COM1->geometry();
        const QRect com2 = form_->COM2->geometry();
        const QString where = QDebug::toString(com1) + QDebug::toString(com2);
        // As laid out, COM1 ends at x 616 and COM2 begins at 624, so COM1 can widen by 7 pixels
        // before the two overlap.
        QVERIFY2(!com1.intersects(com2), qPrintable(where));
        QVERIFY2(ShowsWholeText(form_->COM1) && ShowsWholeText(form_->COM2), qPrintable(where));
        QVERIFY2(com2.right() < form_->width(), qPrintable(where));
        for (QLabel* label : {form_->Label1, form_->Label2, form_->Label3, form_->Label4,
                              form_->Label5, form_->Label6, form_->Label7})
            QVERIFY2(ShowsWholeText(label) && !label->geometry().intersects(com2),
                     qPrintable(label->text()));
    }

    void windowAndControlsStartAsLaidOut() {
        QCOMPARE(form_->windowTitle(), QStringLiteral("Varn Trigger-Scope"));
        QCOMPARE(form_->font().pixelSize(), 11);
        QCOMPARE(form_->size(), QSize(715, 355));
        // The position is read before the window is shown, since a window manager may place a
        // shown window elsewhere.
        QCOMPARE(form_->pos(), QPoint(16, 104));
        QCOMPARE(form_->ScrollBar1->orientation(), Qt::Vertical);
        QCOMPARE(form_->ScrollBar1->minimum(), 1);
        QCOMPARE(form_->ScrollBar1->maximum(), 254);
        QCOMPARE(form_->ScrollBar1->value(), 127);
        QCOMPARE(form_->ScrollBar2->minimum(), 0);
        QCOMPARE(form_->ScrollBar2->maximum(), 6);
        QCOMPARE(form_->ScrollBar2->value(), 0);
        for (QScrollBar* bar : {form_->ScrollBar1, form_->ScrollBar2}) {
            QCOMPARE(bar->singleStep(), 1);
            QCOMPARE(bar->pageStep(), 1);
            QVERIFY(!bar->invertedAppearance());
        }
        QVERIFY(form_->COM2->isChecked());
        QVERIFY(!form_->COM1->isChecked());
        QCOMPARE(form_->Timer1->interval(), 500);
        QVERIFY(!form_->Timer1->isActive());
        QCOMPARE(form_->Timer2->interval(), 100);
        QVERIFY(form_->Timer2->isActive());
        QCOMPARE(form_->Timer3->interval(), 100);
        QVERIFY(form_->Timer3->isActive());
        // The level runs against the scroll bar: position 127 stands for 255 - 127 = 128.
        QCOMPARE(TriggerLevel, 128);
        QCOMPARE(TriggerMode, 0);
    }

    void tabOrderAndFirstFocus() {
        form_->show();
        // Without an active window the application has no focus widget, so the checks below have
        // to wait for activation.
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(QApplication::focusWidget(), form_->Messung);
        const QList<QWidget*> expected{form_->Messung, form_->Save,      form_->ScrollBar1,
                                       form_->Button1, form_->Button2,   form_->COM1,
                                       form_->COM2,    form_->ScrollBar2};
        // Follows the chain itself rather than pressing Tab, so both port buttons appear in it.
        // Each expected control must be the direct successor of the one before; a widget inserted
        // between them fails the test even if it takes no focus.
        QWidget* widget = form_->Messung;
        for (QWidget* next : expected.mid(1)) {
            widget = widget->nextInFocusChain();
            QCOMPARE(widget, next);
        }
    }

    // The Tab key visits only the selected port button, wherever the selection is.
    void tabStopsAreTheSelectedPortOnly() {
        form_->show();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // With one port button skipped the round has seven stops, so the eighth Tab lands on Save
        // again and shows that the order wraps. Each key goes to whichever control has the focus
        // at that moment.
        const auto tabbing = [this] {
            form_->Messung->setFocus();
            QList<QWidget*> visited;
            for (int i = 0; i < 8; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                visited << QApplication::focusWidget();
            }
            return visited;
        };
        QCOMPARE(tabbing(),
                 (QList<QWidget*>{form_->Save, form_->ScrollBar1, form_->Button1, form_->Button2,
                                  form_->COM2, form_->ScrollBar2, form_->Messung, form_->Save}));
        // Selecting COM1 opens that port, so it needs a device of its own; a failure to open would
        // leave a message and break the last check.
        Pty com1;
        PortMapping map1("COM1", com1.devicePath());
        QTest::mouseClick(form_->COM1, Qt::LeftButton);
        QVERIFY(form_->COM1->isChecked());
        QCOMPARE(tabbing(),
                 (QList<QWidget*>{form_->Save, form_->ScrollBar1, form_->Button1, form_->Button2,
                                  form_->COM1, form_->ScrollBar2, form_->Messung, form_->Save}));
        // The arrow keys move the focus and the selection to the other port button.
        form_->COM1->setFocus();
        QTest::keyClick(form_->COM1, Qt::Key_Right);
        QCOMPARE(QApplication::focusWidget(), form_->COM2);
        QVERIFY(form_->COM2->isChecked());
        QVERIFY(messages_.isEmpty());
    }

    // A selector that the Tab key gave the focus looks different from one without it.
    void selectorsShowTheFocus_data() {
        QTest::addColumn<QString>("name");
        // The control just ahead in the tab order, from which one Tab reaches the selector. For
        // ScrollBar2 that is COM2, the port button selected at start-up.
        QTest::addColumn<QString>("before");
        QTest::newRow("ScrollBar1") << "ScrollBar1"
                                    << "Save";
        QTest::newRow("ScrollBar2") << "ScrollBar2"
                                    << "COM2";
    }
    void selectorsShowTheFocus() {
        QFETCH(QString, name);
        QFETCH(QString, before);
        auto* bar = form_->findChild<QScrollBar*>(name);
        auto* previous = form_->findChild<QWidget*>(before);
        form_->show();
        QApplication::setActiveWindow(form_.get());
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        previous->setFocus();
        // Taken while the focus is still on the previous control. The bar's value does not change
        // between the two pictures, so the focus is what sets them apart.
        const QImage without = bar->grab().toImage();
        QTest::keyClick(previous, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), bar);
        QCOMPARE_NE(bar->grab().toImage(), without);
    }

    // The window carries the program's own icon, the installed picture's dark screen, from
    // just after it is first shown.
    void windowHasTheProgramIcon() {
        form_->show();
        // The icon arrives from the event loop after the window is shown, so the check is repeated
        // while events are processed.
        QTRY_VERIFY(!form_->windowIcon().isNull());
        const QIcon icon = form_->windowIcon();
        const QImage large = icon.pixmap(128, 128).toImage();
        QCOMPARE(large.pixelColor(64, 17), QColor(0x3a, 0x3f, 0x44));
        QVERIFY(!icon.pixmap(16, 16).isNull());
    }

    // The level is 255 less the position, so the top of the bar is the highest level: position 1
    // gives 254 and position 254 gives 1. The steps build on each other: from 254, a single step
    // back to 253 gives 2, and a page step, also 1, to 252 gives 3.
    void levelSelectorGivesLevelsOneTo254() {
        const auto levelAt = [this](QAbstractSlider::SliderAction action) {
            form_->ScrollBar1->triggerAction(action);
            return TriggerLevel;
        };
        QCOMPARE(levelAt(QAbstractSlider::SliderToMinimum), 254);
        QCOMPARE(levelAt(QAbstractSlider::SliderToMaximum), 1);
        QCOMPARE(levelAt(QAbstractSlider::SliderSingleStepSub), 2);
        QCOMPARE(levelAt(QAbstractSlider::SliderPageStepSub), 3);
        form_->ScrollBar1->setValue(127);
        QCOMPARE(TriggerLevel, 128);
        // Moving the selector changes the global only; nothing goes out to the device.
        QVERIFY(device_->readUntilQuiet(50ms).isEmpty());
    }

    // Unlike the level, the mode is the scroll bar's position unchanged.
    void modeSelectorFollowsTheLegend() {
        form_->ScrollBar2->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(TriggerMode, 6);
        form_->ScrollBar2->setValue(4);
        QCOMPARE(TriggerMode, 4);
        // The fifth label from the top, beside position 4.
        QCOMPARE(form_->Label5->text(), QStringLiteral("Neg AinB"));
        // The legend's labels are 40 pixels apart, so position 4 lies at 16 + 4 * 40 = 176.
        QCOMPARE(form_->Label5->y(), form_->Label1->y() + 4 * 40);
        QVERIFY(device_->readUntilQuiet(50ms).isEmpty());
    }

    void radioButtonsRunOnlyWhenSelected() {
        Pty com1;
        PortMapping map1("COM1", com1.devicePath());
        // Already selected: clicking again does nothing, so the port stays as opened.
        QTest::mouseClick(form_->COM2, Qt::LeftButton);
        QVERIFY(form_->COM2->isChecked());
        // The port is checked from the far end: the byte must arrive at COM2's device, and the two
        // stop bits set when COM2 was opened must still be there.
        SENDBYTE(0x33);
        QCOMPARE(device_->read(1), QByteArray("\x33"));
        QVERIFY(device_->deviceTermios().c_cflag & CSTOPB);

        QTest::mouseClick(form_->COM1, Qt::LeftButton);
        QVERIFY(form_->COM1->isChecked());
        // The next byte must reach the other device, and COM1 runs with one stop bit where COM2
        // has two.
        SENDBYTE(0x34);
        QCOMPARE(com1.read(1), QByteArray("\x34"));
        QVERIFY(!(com1.deviceTermios().c_cflag & CSTOPB));
        QVERIFY(messages_.isEmpty());
    }

    void startupOnCom2NeedsNoMessage() {
        QVERIFY(messages_.isEmpty());
        // The bytes from the first start were drained in init, so a second form is built to
        // observe them.
        form_.reset();
        form_ = std::make_unique<TForm1>(
            [this](MessageKind, const QString& text) { messages_ << text; });
        QCOMPARE(device_->readUntilQuiet(), QByteArray("\x41\x80"));
        QVERIFY(device_->deviceTermios().c_cflag & CSTOPB);
    }

    void startupWithoutCom2FallsBackWhileThePollRuns() {
        form_.reset();
        Pty com1;
        PortMapping map1("COM1", com1.devicePath());
        // Takes the place of the working COM2 mapping from init for the rest of this test.
        PortMapping map2("COM2", kMissing);
        bool pollRan = false;
        form_ = std::make_unique<TForm1>([&](MessageKind, const QString& text) {
            messages_ << text;
            // The message waits in its own event loop, in which the poll already ticks.
            TForm1* form = FormUnderConstruction();
            // A failing QVERIFY leaves only this handler, not the test; pollRan then stays false
            // and the check after construction catches it.
            QVERIFY(form && form->Timer3->isActive());
            // Runs an event loop until Timer3 ticks, for at most five seconds, while the
            // constructor is still waiting for the handler to return.
            pollRan = QSignalSpy(form->Timer3, &QTimer::timeout).wait(5000);
        });
        QCOMPARE(messages_, QStringList{"COM2 Error"});
        QVERIFY(pollRan);
        // The fallback does not move the selection: COM2 stays checked although the start-up bytes
        // go to COM1.
        QVERIFY(!form_->COM1->isChecked() && form_->COM2->isChecked());
        QCOMPARE(com1.readUntilQuiet(), QByteArray("\x41\x80"));
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }

    void startupWithNoPortShowsBothBoxes() {
        form_.reset();
        PortMapping map1("COM1", kMissing);
        PortMapping map2("COM2", kMissing);
        struct Seen {
            QString text;
            QString title;
            QMessageBox::Icon icon;
            int buttons;
        };
        // Filled from inside the boxes' event loops, with values copied out because a box is gone
        // once it is answered.
        QList<Seen> seen;
        // Answers each real box as a user would: the first with Enter, the second with Esc.
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer may tick again before an answered box has closed. Comparing the text with
            // the last one seen keeps it from being counted twice, which works because the two
            // messages differ.
            if (!box || (!seen.isEmpty() && seen.back().text == box->text()))
                return;
            seen.append({box->text(), box->windowTitle(), box->icon(), int(box->buttons().size())});
            // The box is already appended, so a size of 1 means the first one.
            QTest::keyClick(box, seen.size() == 1 ? Qt::Key_Return : Qt::Key_Escape);
        });
        // Must start before the form is built, because the constructor blocks in each modal box
        // until the timer's handler answers it.
        answer.start(20);
        // Built without a message handler, so the form shows real message boxes.
        form_ = std::make_unique<TForm1>();
        answer.stop();
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen[0].text, QStringLiteral("COM2 Error"));
        QCOMPARE(seen[1].text, QStringLiteral("COM1 Error"));
        for (const Seen& box : seen) {
            QCOMPARE(box.title, QCoreApplication::applicationName());
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            // With a single button, Esc counts as pressing it, so the second box closes too.
            QCOMPARE(box.buttons, 1);
        }
        // With no port at all the window still works.
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // Starting a measurement with no port open must neither hang nor stop the poll timer.
        QTest::mouseClick(form_->Messung, Qt::LeftButton);
        QVERIFY(form_->Timer3->isActive());
    }

private:
    // Members are destroyed in reverse order of declaration, so the form would still go before the
    // mapping and the device if cleanup had not emptied them.
    std::unique_ptr<Pty> device_;
    std::unique_ptr<PortMapping> com2_;
    std::unique_ptr<TForm1> form_;
    QStringList messages_;
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
