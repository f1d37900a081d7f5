// Reading the simulator's byte log (--log): one line per byte, "rx N" received, "tx N" sent.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A file's whole contents; empty when it cannot be read.
QByteArray Contents(const QString& path);
// The log's whole lines.
QList<QByteArray> LogLines(const QString& log);
// The samples of every fetch in the log that the host ended with its 0 after the whole reply,
// in order.
QList<QByteArray> FetchedBlocks(const QString& log);
// How many lines the log has since the last fetch command, while that fetch is under way (its
// final 0 not yet received); 0 otherwise.
qsizetype FetchUnderWay(const QString& log);
