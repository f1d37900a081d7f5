// The plot's file entries in its context menu: the plot as a picture, the block in other
// formats, and a block opened again as a reference curve.
#pragma once

#include "BlockFiles.h"
#include "Messages.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct BlockFormat;
class PlotBox;
class QMenu;

// Where the entries ask the user; the program's are file dialogs, a test's give answers.
struct FileDialogs {
    // A file to write, with `filters` as a file dialog takes them; empty when cancelled.
    // `filter` comes in as the one to offer and goes out as the one chosen.
    std::function<QString(const QString& caption, const QString& filters, QString& filter)> save;
    // A file to read; empty when cancelled.
    std::function<QString(const QString& caption, const QString& filters)> open;
    // Which of a file's blocks to show (an index into `blocks`); none when cancelled.
    std::function<std::optional<std::size_t>(const QString& fileName, const BlockList& blocks)>
        block;
};

FileDialogs StandardFileDialogs(QWidget* parent);

// The names the block dialog offers for `blocks`, one each and all different: a block's number,
// with its place in the file where files joined together repeat a number.
QStringList BlockChoiceNames(const BlockList& blocks);

class PlotFiles : public QObject {
    Q_OBJECT

public:
    // Works on `plot` and the block in Samples; failures go to `showMessage`.
    PlotFiles(PlotBox* plot, MessageSink showMessage, QObject* parent);

    // Adds the entries (Copy plot, Save plot as…, Export block as…, Open block…, Clear
    // reference) to `menu`, with their shortcuts on the plot's window.
    void AddTo(QMenu* menu);

    void setDialogs(FileDialogs dialogs) { dialogs_ = std::move(dialogs); }

public slots:
    void CopyPlot();
    void SavePlotAs();
    void ExportBlockAs();
    void OpenBlock();
    void ClearReference();
    // A block was fetched into Samples now: its time goes with its export.
    void BlockFetched();

private:
    std::optional<std::pair<QString, const BlockFormat*>>
    AskToSave(const QString& caption, const std::vector<const BlockFormat*>& formats,
              const BlockFormat* offered) const;

    PlotBox* plot_;
    MessageSink showMessage_;
    FileDialogs dialogs_;
    // When the block in Samples was fetched; none before the first.
    QDateTime fetched_;
};
