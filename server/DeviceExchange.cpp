// The device exchange's thread: the capture's arm, wait and fetch, with requests from the
// instrument taken between waits.
#include "DeviceExchange.h"

#include "ArmedDevice.h"
#include "DeviceProtocol.h"
#include "SerialIOdec.h"

#include <QMetaObject>

#include <utility>

DeviceExchange::DeviceExchange(QString port, QObject* parent)
    : QObject(parent)
    , port_(std::move(port))
    , device_(0, 0, [this](ArmedDevice::Event event) {
        if (event == ArmedDevice::Event::Reopened)
            noteLoss(false);
    }) {
    qRegisterMetaType<SampleBlock>("SampleBlock");
}

DeviceExchange::~DeviceExchange() {
    finish();
}

bool DeviceExchange::start() {
    // Sent before the thread starts, which from then on is the only one to use the port: a
    // device that takes nothing is an error of the start, as in the capture.
    if (!device_.start())
        return false;
    thread_ = std::thread(&DeviceExchange::exchange, this);
    return true;
}

void DeviceExchange::finish() {
    {
        const std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
    CLOSECOM();
}

void DeviceExchange::arm(std::int32_t mode, std::int32_t level, bool run) {
    {
        const std::lock_guard lock(mutex_);
        request_ = Request{mode, level, true, run, ++generation_};
    }
    changed_.notify_all();
}

void DeviceExchange::stop() {
    {
        const std::lock_guard lock(mutex_);
        request_ = Request{0, 0, false, false, ++generation_};
    }
    changed_.notify_all();
}

std::optional<std::string> DeviceExchange::fault() const {
    const std::lock_guard lock(mutex_);
    if (!lost_)
        return std::nullopt;
    return port_.toStdString() + ": the device went away (unplugged or hung up)";
}

void DeviceExchange::noteLoss(bool lost) {
    {
        const std::lock_guard lock(mutex_);
        if (lost == lost_)
            return;
        lost_ = lost;
    }
    if (lost) {
        const QString reason =
            port_ + QStringLiteral(": the device went away (unplugged or hung up)");
        QMetaObject::invokeMethod(
            this, [this, reason] { emit portLost(reason); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(
            this, [this] { emit portBack(); }, Qt::QueuedConnection);
    }
}

void DeviceExchange::exchange() {
    ArmedDevice& device = device_;
    bool armed = false;
    bool running = false;
    std::uint64_t generation = 0;
    while (true) {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex_);
            if (!armed)
                changed_.wait(lock, [this] { return finishing_ || request_; });
            if (finishing_)
                return;
            request.swap(request_);
        }
        if (request) {
            armed = request->arm;
            running = request->run;
            generation = request->generation;
            if (armed) {
                device.setTrigger(request->mode, request->level);
                device.arm();
            } else {
                device.disarm();
            }
        }
        if (!armed)
            continue;
        const auto wait =
            device.awaitReady(ArmedDevice::Clock::now() + ArmedDevice::kAwaitSlice, [this] {
                const std::lock_guard lock(mutex_);
                return finishing_ || request_.has_value();
            });
        noteLoss(PortLost());
        if (wait != ArmedDevice::Wait::Ready)
            continue;

        device.disarm();
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                if (generation == generation_)
                    emit fetchStarted();
            },
            Qt::QueuedConnection);
        const auto finishing = [this] {
            const std::lock_guard lock(mutex_);
            return finishing_;
        };
        const PollResult result = FetchBlock({}, finishing);
        if (finishing())
            return;
        if (result == PollResult::Fetched) {
            const SampleBlock block = Samples;
            // The device records the next block while this one is delivered.
            if (running)
                device.arm();
            else
                armed = false;
            QMetaObject::invokeMethod(
                this,
                [this, block, generation] {
                    if (generation == generation_)
                        emit blockArrived(block);
                },
                Qt::QueuedConnection);
        } else {
            noteLoss(PortLost());
            QMetaObject::invokeMethod(
                this, [this] { emit fetchBroke(); }, Qt::QueuedConnection);
            device.arm();
        }
    }
}
