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

void DeviceExchange::arm(std::int32_t mode, std::int32_t level, bool run, bool automatic) {
    {
        const std::lock_guard lock(mutex_);
        request_ = Request{mode, level, true, run, automatic, ++generation_};
        force_ = false;
    }
    changed_.notify_all();
}

void DeviceExchange::force() {
    {
        const std::lock_guard lock(mutex_);
        force_ = true;
    }
    changed_.notify_all();
}

void DeviceExchange::stop() {
    {
        const std::lock_guard lock(mutex_);
        request_ = Request{0, 0, false, false, false, ++generation_};
        force_ = false;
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
    Request trigger;
    // The block is being taken in free run, without its trigger (forced, or the AUTO sweep's).
    bool forced = false;
    ArmedDevice::Clock::time_point armedAt{};
    std::uint64_t generation = 0;
    while (true) {
        std::optional<Request> request;
        bool force = false;
        {
            std::unique_lock lock(mutex_);
            if (!armed)
                changed_.wait(lock, [this] { return finishing_ || request_; });
            if (finishing_)
                return;
            request.swap(request_);
            force = std::exchange(force_, false);
        }
        if (request) {
            armed = request->arm;
            running = request->run;
            generation = request->generation;
            trigger = *request;
            forced = false;
            armedAt = ArmedDevice::Clock::now();
            if (armed) {
                device.setTrigger(request->mode, request->level);
                device.arm();
            } else {
                device.disarm();
            }
        }
        if (!armed)
            continue;
        if (!forced && trigger.mode != 0 &&
            (force ||
             (trigger.automatic && ArmedDevice::Clock::now() - armedAt >= kAutoSweepWait))) {
            // Armed again in free run: the device records at once.
            device.setTrigger(0, trigger.level);
            device.arm();
            forced = true;
        }
        const auto wait =
            device.awaitReady(ArmedDevice::Clock::now() + ArmedDevice::kAwaitSlice, [this] {
                const std::lock_guard lock(mutex_);
                return finishing_ || request_.has_value() || force_;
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
            // The device records the next block while this one is delivered, on its own
            // trigger again after one taken without it.
            if (running) {
                if (forced)
                    device.setTrigger(trigger.mode, trigger.level);
                forced = false;
                armedAt = ArmedDevice::Clock::now();
                device.arm();
            } else {
                armed = false;
            }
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
