/*
 * Reads what one X10 action needs from the settings, runs that action over the CM11 interface, and
 * runs actions in the background. ReadX10Setup gathers the port, the beep flag and the device
 * table on the caller's thread. RunX10Action opens the port, splits "name&word", finds the
 * address, sends one command and builds the status line. X10Worker queues Run calls under mutex_,
 * and one thread takes them in order, runs them without the lock, and reports each result. The
 * pause it installs waits on wake_, so setting stop_ in the destructor cuts a running exchange
 * short.
 */
#include "x10link.h"

#include "storage/settings.h"

namespace pelora::devices {

namespace {

// The localized CannotOpenX10Port text, a space, then the reason.
QString cannotOpen(const X10Services& services, const QString& reason) {
    return services.loadText(Text::CannotOpenX10Port) + QLatin1Char(' ') + reason;
}

// Sounds only when BEEP is on and a tone service was given.
void tone(const X10Setup& setup, const X10Services& services, int hz) {
    if (setup.beep && services.tone) {
        services.tone(hz, kToneMs);
    }
}

}  // namespace

X10Setup ReadX10Setup(const storage::ProfileFile& profile, const SerialPorts& ports) {
    const storage::ProfileText text = profile.snapshot();
    X10Setup setup;
    setup.portNumber = storage::ReadInt(text, storage::section::kGeneral, storage::key::kX10Com, 0);
    setup.portPath = ports.DevicePath(setup.portNumber);
    setup.beep = storage::ReadInt(text, storage::section::kGeneral, storage::key::kBeep,
                                  storage::defaults::kBeep) != 0;
    setup.devices = ReadX10DeviceTable(text);
    return setup;
}

QString RunX10Action(const QString& remainder, const X10Setup& setup, const X10Services& services) {
    // An empty path has two causes: a nonzero X10COM that maps to no device (the reason names the
    // port, e.g. PortName(3)), or no port chosen at all (0).
    if (setup.portPath.isEmpty()) {
        return cannotOpen(services, setup.portNumber > 0
                                        ? QStringLiteral("%1 is not assigned to a serial device.")
                                              .arg(PortName(setup.portNumber))
                                        : QStringLiteral("No X10 port is chosen."));
    }
    // The port is held for this action only.
    SerialPort port;
    if (!port.Open(setup.portPath) || !port.SetTimeouts()) {
        return cannotOpen(services, port.errorText());
    }
    // The start tone sounds once the port is open, before it is configured.
    tone(setup, services, kStartToneHz);
    if (!port.Configure(kX10Baud, kDataBits)) {
        return cannotOpen(services, port.errorText());
    }

    // Splits at the first '&', so "Garden lights&on" gives the name "Garden lights" and the word
    // "on". Without an '&', only the bare CannotOpenX10Port text comes back, with no reason.
    const qsizetype amp = remainder.indexOf(QLatin1Char('&'));
    if (amp < 0) {
        return services.loadText(Text::CannotOpenX10Port);
    }
    const QString deviceName = remainder.left(amp);
    const QString word = remainder.mid(amp + 1);
    const auto address = setup.devices.Find(deviceName);
    if (!address) {
        return services.loadText(Text::X10DeviceUnavailable);
    }
    const auto function = X10FunctionFromWord(word);
    if (!function) {
        return services.loadText(Text::CannotOpenX10Port);
    }

    const QString description = deviceName + QLatin1Char(' ') + word + QLatin1Char('.');
    // The table is 0-based, so house 2, unit 11 and "dim" read "C/12/dim". Dim and bright then get
    // "/33" added.
    QString addressText = QStringLiteral("%1/%2/%3")
                              .arg(QChar(u'A' + address->house))
                              .arg(address->unit + 1)
                              .arg(word);
    const bool dims = *function == X10Function::Dim || *function == X10Function::Bright;
    if (dims) {
        addressText += QLatin1Char('/') + QString::number(kX10ActionDimPercent);
    }
    // The CM11 call takes houses and units from 1, not from 0. The pause lets the worker cut its
    // waits short.
    const cm11::SendOutcome outcome =
        cm11::SendX10Command(port, address->house + 1, address->unit + 1, *function,
                             kX10ActionDimPercent, services.pause);
    if (outcome.ok()) {
        tone(setup, services, kConfirmedToneHz);
        return description + QStringLiteral(" : ") + addressText;
    }
    if (outcome.result == cm11::SendResult::Stopped) {
        // A stopped exchange gives no status line.
        return {};
    }
    QString status = QStringLiteral(" X10 ") + services.loadText(Text::Error) +
                     QStringLiteral(": ") + addressText;
    // Only a port failure adds the detail. An unconfirmed command shows just the address.
    if (outcome.result == cm11::SendResult::PortFailed) {
        status += QStringLiteral(" (") + outcome.detail + QLatin1Char(')');
    }
    return status;
}

X10Worker::X10Worker(X10Services services, Report report)
    : services_(std::move(services)), report_(std::move(report)) {
    // Set before the thread starts, because the thread reads services_ without the lock.
    services_.pause = [this](std::chrono::milliseconds time) { return pause(time); };
    thread_ = std::thread([this] { loop(); });
}

X10Worker::~X10Worker() {
    {
        // Clearing the queue under the lock means no waiting job starts. The notify wakes both the
        // loop's wait and any pause, and join waits for the running action to return.
        std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void X10Worker::Run(const QString& remainder, X10Setup setup) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back({remainder, std::move(setup)});
    }
    wake_.notify_all();
}

bool X10Worker::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Both checks are needed: a job that was taken out leaves the queue empty while it still runs.
    return idle_.wait_for(lock, timeout, [this] { return jobs_.empty() && !busy_; });
}

bool X10Worker::pause(std::chrono::milliseconds time) {
    std::unique_lock lock(mutex_);
    // wait_for returns true when stop_ was set, so pause gives false when cut short and true after
    // the full time.
    return !wake_.wait_for(lock, time, [this] { return stop_; });
}

void X10Worker::loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            // Stop is checked first, so waiting jobs are never run after the destructor begins.
            if (stop_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set in the same locked step as the pop, so WaitUntilIdle never sees an empty queue
            // with busy_ false while a job is pending.
            busy_ = true;
        }
        // Runs without the lock, so Run and the destructor can proceed during a long exchange.
        const QString status = RunX10Action(job.remainder, job.setup, services_);
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            // stop_ is read again after the action, so no report is made while the worker is being
            // destroyed.
            stopping = stop_;
        }
        if (!stopping && report_) {
            report_(status);
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        // Notified after busy_ is cleared under the lock, so a waiter's predicate holds when it
        // wakes.
        idle_.notify_all();
    }
}

}  // namespace pelora::devices
