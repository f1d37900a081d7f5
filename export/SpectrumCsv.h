// A spectrum as comma-separated values (RFC 4180): the header, then one row per bin.
#pragma once

#include <QByteArray>

#include <optional>
#include <span>

// "frequency_hz,dbv", led by "block," when the rows carry a block number; CR LF.
QByteArray SpectrumCsvHeader(bool withBlock);

// One row per bin from 0 Hz, `binHz` apart: the frequency in Hz with one decimal and the level
// in dBV with two, each row ended by CR LF; with `block`, every row starts with that number.
QByteArray SpectrumCsvRows(std::span<const double> dbv, double binHz,
                           std::optional<int> block = std::nullopt);
