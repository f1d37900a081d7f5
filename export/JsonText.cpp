// JSON string quoting and numbers.
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <charconv>

QByteArray JsonString(const QString& text) {
    // Qt's writer escapes; the array's brackets come off again.
    return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

QByteArray JsonNumber(double value) {
    std::array<char, 32> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() ? QByteArray(text.data(), qsizetype(end - text.data()))
                                : QByteArray::number(value, 'g', 17);
}
