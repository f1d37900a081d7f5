// The device's exchange on a thread of its own: arming, the wait for the ready byte and the
// fetch, which block in the serial library, never wait on the network, nor it on them.
#pragma once

#include "Acquisition.h"
#include "ArmedDevice.h"
#include "DeviceControl.h"

#include <QObject>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

class DeviceExchange : public QObject, public DeviceControl {
    Q_OBJECT

public:
    // `port` names the port in the notes. The port is open (OPENCOM) before start().
    explicit DeviceExchange(QString port, QObject* parent = nullptr);
    ~DeviceExchange() override;

    // Sends the start-up command and starts the thread. False when the device takes no bytes.
    bool start();
    // Ends the thread: a fetch under way ends with the final 0, as a broken one does, so the
    // device is idle; then the port is closed. Also done on destruction.
    void finish();

    void arm(std::int32_t mode, std::int32_t level, bool run, bool automatic) override;
    void force() override;
    void stop() override;
    std::optional<std::string> fault() const override;

signals:
    // The device was ready: its block is being fetched.
    void fetchStarted();
    void blockArrived(const SampleBlock& block);
    void fetchBroke();
    // The port's device went away (`reason`), or came back and was set up afresh.
    void portLost(const QString& reason);
    void portBack();

private:
    struct Request {
        std::int32_t mode = 0;
        std::int32_t level = 0;
        bool arm = false;
        bool run = false;
        bool automatic = false;
        // The arm's number, which the blocks it brings carry back.
        std::uint64_t generation = 0;
    };

    void exchange();
    // The port's lost state as the thread last saw it, told on a change.
    void noteLoss(bool lost);

    const QString port_;
    // Used by the thread alone once it runs.
    ArmedDevice device_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Request> request_;
    bool force_ = false;
    // Of the event loop's side alone: the latest arm or stop. A block of an earlier arm, fetched
    // or queued while the trigger changed, is dropped.
    std::uint64_t generation_ = 0;
    bool finishing_ = false;
    bool lost_ = false;
};
