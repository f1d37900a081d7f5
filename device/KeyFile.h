// INI key files as the program reads them: the sigrok session's metadata and ports.conf.
#pragma once

#include <QByteArray>
#include <QString>

#include <variant>
#include <vector>

// One meaningful line of a key file: a [group], or a key=value in the group above it.
struct KeyFileLine {
    int number = 0; // counted from 1
    bool isGroup = false;
    // The group's name on a group line; on a key line, the group it is in (empty before the
    // first group).
    QString group;
    QString key;
    QString value;
};

struct KeyFileFault {
    enum class Kind {
        UnclosedGroup, // a line opens a [group] it does not close
        NotAKey,       // a line is neither a group nor key=value with a key
    };
    int line = 0;
    Kind kind = Kind::NotAKey;
};

// The groups and keys of `text`, in their order. Lines end in LF or CR LF; a UTF-8 byte order
// mark before the first is passed over, as are blank lines and lines that start with '#' or
// ';'. Keys and values are trimmed, and a value runs to the end of its line ('=' included).
// The first line of any other form is a fault.
std::variant<std::vector<KeyFileLine>, KeyFileFault> ParseKeyFile(const QByteArray& text);
