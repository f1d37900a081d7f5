// The device's side of a fetch, played on a pseudo-terminal by a test.
#pragma once

#include "Pty.h"

#include <QByteArray>

#include <chrono>

// A fetch reply: 14 header bytes, 501 samples, one trailer byte, each differing from its
// neighbours so that an off-by-one shows.
QByteArray FetchReply();

// Waits for the fetch command, then sends `reply` a byte at a time, each after the host's
// answer to the one before, and stops after `answered` bytes; `extra` follows the last byte
// sent at once. Returns everything the host sent, until it has been quiet for a while.
QByteArray PlayFetch(Pty& pty, const QByteArray& reply, int answered, const QByteArray& extra = {});

// Waits for the fetch command, then sends all of `reply` as PlayFetch does, but with `stray`
// right behind byte `after` (from 0), as a device that slips bytes into the exchange; each
// later byte still waits for an answer. With `apart`, the stray goes alone once byte `after`
// was answered and the answer to that `apart` later, every other byte 2 ms after its answer,
// so the host never sees two bytes waiting at once. Stops when the host answers with anything
// but 1. Returns everything the host sent.
QByteArray PlayFetchSlippingIn(Pty& pty, const QByteArray& reply, int after,
                               const QByteArray& stray,
                               std::chrono::milliseconds apart = std::chrono::milliseconds{0});
