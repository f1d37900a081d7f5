// Where the blocks go: one file, a numbered file per block, or standard output.
#pragma once

#include <QString>

#include <optional>

class OutputPattern {
public:
    // "-" is standard output, as are its names /dev/stdout, /dev/fd/1 and /proc/self/fd/1; a
    // name with one %d (flags and width as in printf: %04d) numbers the blocks; %% is a percent
    // sign. The %d goes in the file's name, not in a folder's, so that one folder holds every
    // block. Nothing when the text is not of that form, with the
    // reason in `error`.
    static std::optional<OutputPattern> parse(const QString& text, QString& error);

    bool isStandardOutput() const { return standardOutput_; }
    // Whether different blocks get different names.
    bool isNumbered() const { return numbered_; }
    // The file name for block `number` (counted from 1).
    QString fileName(int number) const;
    QString text() const { return text_; }
    // The block whose file is named `name` (without a folder), as the pattern numbers it;
    // nothing when no number gives that name. Different numbers always give different names:
    // a width only pads, it never cuts.
    std::optional<int> numberOf(const QString& name) const;
    // The folder every block's file goes in, as given ("" for the working folder).
    QString folder() const;

private:
    QString text_ = QStringLiteral("-");
    QString prefix_;
    QString suffix_;
    int width_ = 0;
    bool zeroPadded_ = false;
    bool numbered_ = false;
    bool standardOutput_ = true;
};
