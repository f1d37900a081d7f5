// The device's side of a fetch, played by a test.
#include "FetchPeer.h"

#include "Acquisition.h"
#include "DeviceProtocol.h"

#include <thread>

using namespace std::chrono_literals;

QByteArray FetchReply() {
    QByteArray reply;
    for (int i = 0; i < kHeaderBytes; ++i)
        reply.append(char(200 + i));
    for (int i = 0; i < int(kSampleCount); ++i)
        reply.append(char((i * 7 + 3) & 0xff));
    reply.append(char(99));
    return reply;
}

QByteArray PlayFetch(Pty& pty, const QByteArray& reply, int answered, const QByteArray& extra) {
    QByteArray received = pty.read(1);
    if (received != QByteArray(1, char(kFetchCommand)))
        return received;
    for (int i = 0; i < answered; ++i) {
        pty.write(i + 1 == answered ? reply.mid(i, 1) + extra : reply.mid(i, 1));
        const QByteArray answer = pty.read(1);
        received += answer;
        if (answer.isEmpty())
            break;
    }
    return received + pty.readUntilQuiet(300ms);
}

QByteArray PlayFetchSlippingIn(Pty& pty, const QByteArray& reply, int after,
                               const QByteArray& stray, std::chrono::milliseconds apart) {
    QByteArray received = pty.read(1);
    if (received != QByteArray(1, char(kFetchCommand)))
        return received;
    for (int i = 0; i < reply.size(); ++i) {
        if (apart > 0ms && i == after + 1) {
            pty.write(stray);
            std::this_thread::sleep_for(apart);
        } else if (apart > 0ms) {
            // At a slow line's pace, so that each byte comes well after the one before.
            std::this_thread::sleep_for(2ms);
        }
        pty.write(i == after && apart == 0ms ? reply.mid(i, 1) + stray : reply.mid(i, 1));
        const QByteArray answer = pty.read(1);
        received += answer;
        if (answer != QByteArray(1, char(kAckByte)))
            break;
    }
    return received + pty.readUntilQuiet(150ms);
}
