// sigrok session files (.sr, version 2): the field's viewers open them, and so do we.
#pragma once

#include "BlockFiles.h"
#include "BlockRecord.h"

#include <QByteArray>

// The session of one block: a ZIP holding "version", "metadata" (one analog channel at 5 kHz)
// and the samples as little-endian float32 volts in "analog-1-1-1". Trigger, level and time
// are a comment in "metadata", which sigrok's key-file reader passes over.
QByteArray WriteSigrokSession(const BlockRecord& block);

// The first 501 samples of the one analog channel of a session taken at 5 kHz, as codes of 50
// per volt; volts beyond the device's 0 to 5.1 V (infinite ones too) read as its end values, as
// the device itself would measure them, and a NaN is refused. The block's number, time, trigger
// and level come from the metadata's comment where a session of ours has one. Only the entries
// the block needs are unpacked, and of the samples only the first 501.
BlockRead ReadSigrokSession(const QByteArray& archive);
