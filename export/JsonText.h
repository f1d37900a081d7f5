// JSON string quoting, for the JSON Lines and the measurements in them alike.
#pragma once

#include <QByteArray>
#include <QString>

// `text` as a JSON string, quoted and escaped.
QByteArray JsonString(const QString& text);
