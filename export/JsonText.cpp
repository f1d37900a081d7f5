// JSON string quoting.
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray JsonString(const QString& text) {
    // Qt's writer escapes; the array's brackets come off again.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}
