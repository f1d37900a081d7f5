// JSON string quoting and numbers, for the JSON Lines and the measurements in them alike.
#pragma once

#include <QByteArray>
#include <QString>

// `text` as a JSON string, quoted and escaped.
QByteArray JsonString(const QString& text);
// The shortest decimal text that reads back as `value` exactly: "125", "125.5", "0.00390625".
QByteArray JsonNumber(double value);
