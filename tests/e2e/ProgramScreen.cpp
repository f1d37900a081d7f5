// The real program on an X server of its own.
#include "ProgramScreen.h"

#include "Launch.h"

#include <QStandardPaths>

QString ProgramScreen::missingTool() {
    for (const char* tool : {"Xvfb", "xdotool", "import"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            return QString::fromLatin1(tool);
    return {};
}

QString ProgramScreen::startServer() {
    xvfb_ = std::make_unique<Child>();
    display_ = StartScreenServer(*xvfb_);
    if (display_.isEmpty())
        return QStringLiteral("Xvfb did not start: ") +
               QString::fromLocal8Bit(xvfb_->readAllStandardError());
    return {};
}

QString ProgramScreen::startWindowManager(const QString& manager) {
    manager_ = std::make_unique<Child>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    manager_->setProcessEnvironment(environment);
    manager_->start(manager, {});
    if (!manager_->waitForStarted(int(kPatience.count())))
        return manager_->errorString();
    // An EWMH window manager says it is there with a check window on the root.
    const bool managing = Await([&] {
        return run(QStringLiteral("xprop"),
                   {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains("window id");
    });
    return managing ? QString() : manager + QStringLiteral(" does not manage the screen");
}

QString ProgramScreen::startProgram(const QString& executable, QProcessEnvironment environment,
                                    const QString& folder) {
    environment.insert(QStringLiteral("DISPLAY"), display_);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    program_ = std::make_unique<Child>();
    program_->setProcessEnvironment(environment);
    program_->setWorkingDirectory(folder);
    StartProgram(*program_, executable);
    if (!program_->waitForStarted(int(kPatience.count())))
        return program_->errorString();
    window_.clear();
    const bool shown = Await([&] {
        window_ = findWindow();
        return !window_.isEmpty() || program_->state() != QProcess::Running;
    });
    if (!shown || window_.isEmpty())
        return QStringLiteral("no window: ") +
               QString::fromLocal8Bit(program_->readAllStandardError());
    return {};
}

QByteArray ProgramScreen::run(const QString& client, const QStringList& arguments) const {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display_);
    process.setProcessEnvironment(environment);
    process.start(client, arguments);
    if (!process.waitForFinished(int(kPatience.count())) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

void ProgramScreen::click(QPoint at) const {
    run(QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QStringLiteral("--window"), window_, QString::number(at.x()),
         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")});
}

QString ProgramScreen::findWindow() const {
    const QByteArray found =
        run(QStringLiteral("xdotool"),
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QStringLiteral("^Varn Trigger-Scope$")});
    return QString::fromLatin1(found.split('\n').first());
}

QImage ProgramScreen::plot() const {
    const QByteArray png = run(QStringLiteral("import"),
                               {QStringLiteral("-window"), window_, QStringLiteral("png:-")});
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32).copy(kPlot);
}

void ProgramScreen::closeWindow() const {
    run(QStringLiteral("xdotool"), {QStringLiteral("windowclose"), window_});
}

void ProgramScreen::stop() {
    program_.reset();
    manager_.reset();
    xvfb_.reset();
}
