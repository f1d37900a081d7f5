// The look of the program's message boxes, for each kind of message.
#include "Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

// Answers each message box with a key as soon as it is shown, and notes how it looked.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(Qt::Key key)
        : key_(key) {
        qApp->installEventFilter(this);
    }

    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    int shown = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (box && event->type() == QEvent::Show) {
            ++shown;
            text = box->text();
            title = box->windowTitle();
            icon = box->icon();
            buttons = int(box->buttons().size());
            // Once the box's own loop runs, as a user's key would come.
            QMetaObject::invokeMethod(
                box, [box, key = key_] { QTest::keyClick(box, key); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    Qt::Key key_;
};

} // namespace

class MessagesTest : public QObject {
    Q_OBJECT

private slots:
    void boxes_data() {
        QTest::addColumn<MessageKind>("kind");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<QMessageBox::Icon>("icon");
        QTest::newRow("port error, Enter")
            << MessageKind::Port << Qt::Key_Return << QMessageBox::NoIcon;
        QTest::newRow("port error, Esc")
            << MessageKind::Port << Qt::Key_Escape << QMessageBox::NoIcon;
        QTest::newRow("failed save, Enter")
            << MessageKind::Error << Qt::Key_Return << QMessageBox::Critical;
        QTest::newRow("failed save, Esc")
            << MessageKind::Error << Qt::Key_Escape << QMessageBox::Critical;
    }
    // A modal box titled with the application's name, one OK button that Enter and Esc answer.
    void boxes() {
        QFETCH(MessageKind, kind);
        QFETCH(Qt::Key, key);
        QFETCH(QMessageBox::Icon, icon);
        BoxAnswerer answerer(key);
        ShowMessageBox(kind, QStringLiteral("COM2 Error"));
        QCOMPARE(answerer.shown, 1);
        QCOMPARE(answerer.text, QStringLiteral("COM2 Error"));
        QCOMPARE(answerer.title, QCoreApplication::applicationName());
        QCOMPARE(answerer.icon, icon);
        QCOMPARE(answerer.buttons, 1);
    }
};

QTEST_MAIN(MessagesTest)
#include "MessagesTest.moc"
