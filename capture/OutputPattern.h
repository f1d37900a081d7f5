// Where the blocks go: one file, a numbered file per block, or standard output.
#pragma once

#include <QString>

#include <optional>

class OutputPattern {
public:
    // "-" is standard output; a name with one %d (flags and width as in printf: %04d) numbers
    // the blocks; %% is a percent sign. Nothing when the text is not of that form, with the
    // reason in `error`.
    static std::optional<OutputPattern> parse(const QString& text, QString& error);

    bool isStandardOutput() const { return standardOutput_; }
    // Whether different blocks get different names.
    bool isNumbered() const { return numbered_; }
    // The file name for block `number` (counted from 1).
    QString fileName(int number) const;
    QString text() const { return text_; }

private:
    QString text_ = QStringLiteral("-");
    QString prefix_;
    QString suffix_;
    int width_ = 0;
    bool zeroPadded_ = false;
    bool numbered_ = false;
    bool standardOutput_ = true;
};
