/*
 * Forwards connect and disconnect to a phone-link worker that is created on first use, and
 * collects the worker's reports in a mailbox that TakeReports drains on the core's tick. The
 * status query, the display update and WaitUntilIdle never create the worker, and Stop drops it.
 */
#include "phoneremote.h"

namespace pelora::core {

devices::PhoneLinkWorker& PhoneRemote::worker() {
    // Started on first use: without the option there is no thread.
    if (!worker_) {
        worker_ = std::make_unique<devices::PhoneLinkWorker>(
            [this](const devices::PhoneLinkReport& report) { reports_.post(report); });
    }
    return *worker_;
}

void PhoneRemote::ConnectPhone() {
    worker().Connect(hooks_.portPath(), hooks_.face());
}

void PhoneRemote::DisconnectPhone() {
    worker().Disconnect();
}

bool PhoneRemote::ModemLinesOff() {
    // With no worker yet, the lines count as not off.
    return worker_ && worker_->linesOff();
}

void PhoneRemote::UpdatePhoneDisplay() {
    if (worker_ && worker_->linkUp()) {
        worker_->Show(hooks_.face());
    }
}

std::vector<devices::PhoneLinkReport> PhoneRemote::TakeReports() {
    return reports_.drain();
}

void PhoneRemote::Stop() {
    worker_.reset();
}

bool PhoneRemote::WaitUntilIdle(std::chrono::milliseconds timeout) {
    return !worker_ || worker_->WaitUntilIdle(timeout);
}

}  // namespace pelora::core
