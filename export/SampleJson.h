// Sample blocks as JSON Lines: one object per block on a line of its own.
#pragma once

#include "BlockRecord.h"

#include <QByteArray>

// {"block":1,"fetched":"2026-12-22T07:50:01.123Z","trigger":"rise-a","level":128,
// "samples":[...]} and a line feed; "level" is null when the trigger has none, "fetched" when
// the time is not known (a window that has fetched nothing yet), and "trigger" and "level"
// when the trigger is not known (a block read back from a file that does not say). With the block's
// measurements, "measurements" and "unmeasured" follow "samples".
QByteArray JsonLine(const BlockRecord& block);
