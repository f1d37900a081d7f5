// The real program on an X server of its own: started, found, clicked and read back as a user
// sees it, with xdotool and ImageMagick's import.
#pragma once

#include "ScreenRig.h"

#include <QImage>
#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class ProgramScreen {
public:
    // The first of the tools it needs that is not installed; empty when all are.
    static QString missingTool();

    // Starts the X server; empty when it takes clients, otherwise why not.
    QString startServer();
    // Starts a window manager on the server and waits until it manages windows; empty when
    // it does, otherwise why not.
    QString startWindowManager(const QString& manager);
    // Starts `executable` on the server in `folder`, with `environment` (the server's display
    // is added), and waits for its window; empty when it showed, otherwise why not.
    QString startProgram(const QString& executable, QProcessEnvironment environment,
                         const QString& folder);

    Child& program() { return *program_; }
    QString window() const { return window_; }
    // Runs one X client to its end and returns its output; empty when it failed.
    QByteArray run(const QString& client, const QStringList& arguments) const;
    void click(QPoint at) const;
    // The plot as the window shows it now.
    QImage plot() const;
    // Closes the window as its close button does.
    void closeWindow() const;
    // Stops the program, then the server.
    void stop();

private:
    QString findWindow() const;

    // Declared in this order so that the program stops before its window manager, and both
    // before their server.
    std::unique_ptr<Child> xvfb_;
    std::unique_ptr<Child> manager_;
    std::unique_ptr<Child> program_;
    QString display_;
    QString window_;
};
