// The device's side of a fetch, played on a pseudo-terminal by a test.
#pragma once

#include "Pty.h"

#include <QByteArray>

// A fetch reply: 14 header bytes, 501 samples, one trailer byte, each differing from its
// neighbours so that an off-by-one shows.
QByteArray FetchReply();

// Waits for the fetch command, then sends `reply` a byte at a time, each after the host's
// answer to the one before, and stops after `answered` bytes; `extra` follows the last byte
// sent at once. Returns everything the host sent, until it has been quiet for a while.
QByteArray PlayFetch(Pty& pty, const QByteArray& reply, int answered, const QByteArray& extra = {});
