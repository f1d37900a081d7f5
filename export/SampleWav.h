// A block as a WAV sound: what audio tools, sox, scipy and PulseView's import read.
#pragma once

#include "BlockFiles.h"
#include "BlockRecord.h"

#include <QByteArray>

// RIFF WAVE, mono, 8-bit unsigned PCM at the device's 5 kHz: the 501 codes are the sound's
// bytes as they are, so nothing is lost.
QByteArray WriteWav(const BlockRecord& block);

// The one block of such a sound: PCM, one channel, 8 bits, 5000 Hz and 501 frames; anything
// else is refused with what it is.
BlockRead ReadWavBlocks(const QByteArray& bytes);

// Whether `bytes` begin as a WAV file does.
bool IsWav(const QByteArray& bytes);
