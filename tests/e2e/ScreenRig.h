// What the end-to-end tests of the real program share: waiting for conditions, child processes,
// the simulator's byte log, and reading the plot from a screenshot of the window.
#pragma once

#include "Layout.h"

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// `wait` times VARN_TEST_PATIENCE, a whole factor from 1 (the default): set where everything is
// slower many times over, as in a guest under emulation.
std::chrono::milliseconds Patience(std::chrono::milliseconds wait);
// Every wait of the tests; long enough for a loaded machine, never a goal.
inline const std::chrono::milliseconds kPatience = Patience(std::chrono::seconds{20});
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Client coordinates of the controls the tests use: the middle of each button, and the plot.
inline constexpr QPoint kStartButton = Layout::kMessung.center();
inline constexpr QPoint kAutoButton = Layout::kButton1.center();
inline constexpr QPoint kAutoOffButton = Layout::kButton2.center();
inline constexpr QPoint kSaveButton = Layout::kSave.center();
inline constexpr QRect kPlot = Layout::kPaintBox1;
// Inside the plot's frame, where the empty grid has only white and silver.
inline constexpr QRect kFrameInside{31, 1, 499, 255};

// The device's reply to the fetch command: a header, the samples and one trailing byte.
inline constexpr int kReplyHeader = 14;
inline constexpr int kSampleCount = 501;
inline constexpr int kReplyLength = kReplyHeader + kSampleCount + 1;

// Polls `done` until it holds; false when it did not within kPatience.
bool Await(const std::function<bool()>& done);

// The next line of standard output without its line end; empty when none came in time.
QString ReadLine(QProcess& process);

// Starts `server` as an X server of the test's own and returns its display (":1"), or nothing
// when it did not start (its standard error says why).
QString StartScreenServer(QProcess& server);

QByteArray Contents(const QString& path);

// The samples of the last fetch in the simulator's byte log, once the host has ended that
// fetch with its 0; nothing before.
std::optional<QByteArray> LastFetchedSamples(const QByteArray& log);

// Output.dat as the program writes it: one decimal value per line, CR LF line ends.
QByteArray SampleFile(const QByteArray& samples);

int BlackPixels(const QImage& image, const QRect& area);

// The empty grid: its black frame, and nothing black inside it.
bool ShowsEmptyGrid(const QImage& plot);

// The plot shows `samples` as its curve.
bool ShowsCurve(const QImage& plot, const QByteArray& samples);
// Waits until the plot, as `grab` takes it, shows `samples` as its curve of at least one black
// pixel per drawn sample; empty when it did, otherwise what the plot showed instead.
QString AwaitCurve(const std::function<QImage()>& grab, const QByteArray& samples);

// A child process that is stopped, gently and then for sure, when the test is over.
class Child : public QProcess {
public:
    ~Child() override;
};
