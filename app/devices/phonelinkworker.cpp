#include "phonelinkworker.h"

#include <pthread.h>

namespace pelora::devices {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QString kOk = QStringLiteral("OK");
const QString kAccessoryOpened = QStringLiteral("*EAAI");
// Reports that arrive without a line end are dropped beyond this length.
constexpr qsizetype kMaxPendingText = 1024;

// The commands that set the accessory up after the model and the font are
// known; every one must be answered.
const QString kSetupCommands[] = {
    QStringLiteral("AT*ECAM=1"),
    QStringLiteral("AT+CSCS=\"8859-1\""),
    QStringLiteral("AT*EAM=\"") + kAccessoryName + QLatin1Char('"'),
    QStringLiteral("AT+CMER=3,2,0,0"),
};

}  // namespace

PhoneLinkWorker::PhoneLinkWorker(Report report) : report_(std::move(report)) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pelora-phone");
        loop();
    });
}

PhoneLinkWorker::~PhoneLinkWorker() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void PhoneLinkWorker::Connect(const QString& portPath, const PhoneFace& face) {
    queueLinkJob({Job::Kind::Connect, portPath, face});
}

void PhoneLinkWorker::Disconnect() {
    queueLinkJob({Job::Kind::Disconnect, {}, {}});
}

void PhoneLinkWorker::queueLinkJob(Job job) {
    {
        const std::lock_guard lock(mutex_);
        // Only the newest request to connect or disconnect counts: retries
        // every few seconds must not pile up behind a slow dialogue.
        std::erase_if(jobs_, [](const Job& queued) { return queued.kind != Job::Kind::Show; });
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
}

void PhoneLinkWorker::Show(const PhoneFace& face) {
    {
        const std::lock_guard lock(mutex_);
        // Only the newest screen matters.
        if (!jobs_.empty() && jobs_.back().kind == Job::Kind::Show) {
            jobs_.back().face = face;
        } else {
            jobs_.push_back({Job::Kind::Show, {}, face});
        }
    }
    wake_.notify_all();
}

bool PhoneLinkWorker::WaitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return jobs_.empty() && !busy_; });
}

void PhoneLinkWorker::loop() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!jobs_.empty()) {
            const Job job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            run(job);
            lock.lock();
            busy_ = false;
            idle_.notify_all();
            continue;
        }
        if (!linkUp_) {
            wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
            continue;
        }
        if (wake_.wait_for(lock, kPhonePollInterval, [this] { return stop_ || !jobs_.empty(); })) {
            continue;
        }
        lock.unlock();
        poll();
        lock.lock();
    }
    lock.unlock();
    port_.Close();
}

void PhoneLinkWorker::run(const Job& job) {
    switch (job.kind) {
        case Job::Kind::Connect:
            face_ = job.face;
            connect(job.path);
            break;
        case Job::Kind::Disconnect:
            disconnect();
            break;
        case Job::Kind::Show:
            face_ = job.face;
            if (linkUp_) {
                show(false);
            }
            break;
    }
}

void PhoneLinkWorker::connect(const QString& path) {
    linkUp_ = false;
    pending_.clear();
    reportStatus(Text::InitializingSerialPort);
    port_.Close();
    if (!port_.Open(path)) {
        disconnect(port_.errorText());
        return;
    }
    port_.SetRts(true);
    port_.SetDtr(true);
    port_.Configure(kPhoneBaud, kDataBits);
    reportStatus(Text::PhoneInitializing);
    if (!exchange(QStringLiteral("ATZ"))) {
        reportStatus(Text::PhoneNotAccessible);
    }
    send(QStringLiteral("AT+CGMM"));
    const std::optional<QString> modelReply = waitFor(kOk, nullptr);
    if (!modelReply) {
        disconnect();
        return;
    }
    model_ = PhoneModelOf(*modelReply);
    send(QStringLiteral("AT*EFOS?"));
    const int fontCode = PhoneFontCodeOf(waitFor(kOk, nullptr).value_or(QString()));
    geometry_ = PhoneGeometryOf(fontCode, model_);
    for (const QString& command : kSetupCommands) {
        if (!exchange(command)) {
            disconnect();
            return;
        }
    }
    PhoneLinkReport type;
    type.kind = PhoneLinkReport::Kind::PhoneType;
    type.model = model_;
    report_(type);
    exchange(PhoneTextCommand(kWelcomeText));
    if (!pause(kWelcomePause, false)) {
        return;
    }
    show(true);
    linesOff_ = false;
    linkUp_ = true;
    reportKind(PhoneLinkReport::Kind::Up);
    reportStatus(Text::BluetoothInitializedSuccessfully);
}

void PhoneLinkWorker::disconnect(const QString& reason) {
    port_.Close();
    linkUp_ = false;
    // A closed port has no modem lines on: while the option is on, the
    // registration check tries again.
    linesOff_ = true;
    pending_.clear();
    reportKind(PhoneLinkReport::Kind::Down);
    reportStatus(Text::BluetoothDisconnected, reason);
}

void PhoneLinkWorker::poll() {
    const bool cts = port_.CtsOn();
    const bool linesFailed = port_.error() != SerialError::None;
    const bool dsr = port_.DsrOn();
    linesOff_ = linesFailed || (!cts && !dsr);
    if (linesFailed) {
        // The device is gone: the registration check connects again.
        disconnect(port_.errorText());
        return;
    }
    if (!cts) {
        return;
    }
    const QByteArray data = port_.Read();
    if (data.isEmpty() && port_.error() != SerialError::None) {
        linesOff_ = true;
        disconnect(port_.errorText());
        return;
    }
    pending_ += QString::fromLatin1(data);
    if (pending_.isEmpty()) {
        return;
    }
    // A report cut between two reads is completed first, within the reply
    // bound; a text that never gets its line end is dropped.
    if (!pending_.contains(kCrLf)) {
        QString rest;
        const std::optional<QString> more = waitFor(QString(), &rest);
        if (!more) {
            pending_.clear();
            return;
        }
        pending_ += *more + rest;
    }
    const qsizetype end = pending_.lastIndexOf(kCrLf);
    const QString text = pending_.left(end + kCrLf.size());
    pending_.remove(0, end + kCrLf.size());
    if (pending_.size() > kMaxPendingText) {
        pending_.clear();
    }
    handle(text);
}

void PhoneLinkWorker::handle(const QString& text) {
    if (text.contains(kAccessoryOpened)) {
        if (!exchange(QStringLiteral("AT*EAID=1,2,\"") + kAccessoryTitle + QLatin1Char('"')) ||
            !exchange(QStringLiteral("AT+CMER =3,2,0,0"))) {
            return;
        }
        show(true);
    }
    const std::optional<PhoneKey> key = PhoneKeyOf(text);
    if (!key) {
        return;
    }
    if (key->action == PhoneKeyAction::CloseAccessory) {
        // Key reports off and the accessory screen closed; nothing to
        // mirror until the user opens it again.
        if (exchange(QStringLiteral("AT+CMER =3,0,0,0"))) {
            exchange(QStringLiteral("AT*EAID=0"));
        }
        return;
    }
    PhoneLinkReport r;
    r.kind = PhoneLinkReport::Kind::Key;
    r.key = *key;
    report_(r);
}

void PhoneLinkWorker::show(bool evenIfSame) {
    const QString screen = PhoneDisplay(face_, geometry_);
    if (!evenIfSame && lastText_ == screen) {
        return;
    }
    lastText_ = screen;
    // An unanswered display text still counts as sent.
    exchange(PhoneTextCommand(screen));
}

void PhoneLinkWorker::send(const QString& command) {
    // The phone speaks 8859-1 once told so.
    const QByteArray bytes = command.toLatin1() + "\r\n";
    for (qsizetype at = 0; at < bytes.size(); at += kTransferBufferSize) {
        if (!port_.Write(bytes.mid(at, kTransferBufferSize))) {
            return;
        }
    }
}

bool PhoneLinkWorker::exchange(const QString& command) {
    send(command);
    QString rest;
    const bool answered = waitFor(kOk, &rest).has_value();
    // Reports that came right after the answer are the next poll's.
    pending_ += rest;
    return answered;
}

std::optional<QString> PhoneLinkWorker::waitFor(const QString& expected, QString* rest) {
    const auto deadline = std::chrono::steady_clock::now() + kPhoneReplyWait;
    const QString wanted = expected + kCrLf;
    QString collected;
    for (;;) {
        collected += QString::fromLatin1(port_.Read());
        const qsizetype at = collected.indexOf(wanted, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            const qsizetype end = at + wanted.size();
            if (rest) {
                *rest = collected.mid(end);
            }
            return collected.left(end);
        }
        if (!port_.IsOpen() || std::chrono::steady_clock::now() >= deadline ||
            !pause(kReplyReadPause, false)) {
            return std::nullopt;
        }
    }
}

void PhoneLinkWorker::reportStatus(Text status, const QString& detail) {
    PhoneLinkReport r;
    r.status = status;
    r.detail = detail;
    report_(r);
}

void PhoneLinkWorker::reportKind(PhoneLinkReport::Kind kind) {
    PhoneLinkReport r;
    r.kind = kind;
    report_(r);
}

bool PhoneLinkWorker::pause(std::chrono::milliseconds time, bool wakeForWork) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, time, [&] { return stop_ || (wakeForWork && !jobs_.empty()); });
    return !stop_;
}

}  // namespace pelora::devices
