// The link to a GSM phone over its Bluetooth serial port: the AT dialogue
// that registers the accessory, the mirrored display, and the key reports.
// Every reply can take up to two seconds and a connection about ten, so a
// worker thread that owns the port does the talking; the window's thread
// asks for work and takes the reports.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "gsmphone.h"
#include "serialport.h"
#include "text.h"

namespace pelora::devices {

// A reply is awaited this long (40 ticks of the 50 ms counter).
constexpr std::chrono::milliseconds kPhoneReplyWait{2000};
// How often the port is looked at while the link is up.
constexpr std::chrono::milliseconds kPhonePollInterval{50};
// How long the welcome text stays before the display is mirrored.
constexpr std::chrono::milliseconds kWelcomePause{2000};
// Reads between looks at a reply that is not complete yet.
constexpr std::chrono::milliseconds kReplyReadPause{10};

struct PhoneLinkReport {
    enum class Kind {
        Status,     // status, and detail (a port failure's reason) if any
        PhoneType,  // model: the display label shows it during the welcome
        Up,         // the link is up: the welcome is over
        Down,       // disconnected
        Key,        // key
    };
    Kind kind = Kind::Status;
    std::optional<Text> status;
    QString detail;
    QString model;
    PhoneKey key;
};

class PhoneLinkWorker {
public:
    // Called on the worker's thread, in order; must only hand over.
    using Report = std::function<void(const PhoneLinkReport&)>;

    explicit PhoneLinkWorker(Report report);
    // Cuts a wait short, closes the port and joins.
    ~PhoneLinkWorker();
    PhoneLinkWorker(const PhoneLinkWorker&) = delete;
    PhoneLinkWorker& operator=(const PhoneLinkWorker&) = delete;

    // Opens the port (again) and runs the dialogue; face is what the phone
    // shows once the welcome is over.
    void Connect(const QString& portPath, const PhoneFace& face);
    // Closes the port; reports Down.
    void Disconnect();
    // Mirrors the window onto the phone; a screen like the last one sent is
    // not sent again.
    void Show(const PhoneFace& face);

    bool linkUp() const { return linkUp_; }
    // True when the phone's port lost both CTS and DSR, failed, or is
    // closed after a failed connection: the phone walked away or the link
    // broke.
    bool linesOff() const { return linesOff_; }
    // Waits until no work is queued or running (tests); false on time-out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        enum class Kind { Connect, Disconnect, Show } kind;
        QString path;
        PhoneFace face;
    };
    void queueLinkJob(Job job);
    void loop();
    void run(const Job& job);
    void connect(const QString& path);
    void disconnect(const QString& reason = QString());
    void poll();
    // One read's complete lines: the accessory notice and a key report.
    void handle(const QString& text);
    void show(bool evenIfSame);
    void send(const QString& command);
    // The text read up to and including expected and CR LF (letter case
    // aside), or nullopt after kPhoneReplyWait. An empty expected waits for
    // a line end. What was read beyond goes to rest, if given.
    std::optional<QString> waitFor(const QString& expected, QString* rest);
    bool exchange(const QString& command);
    // Sleeps unless stopped or new work arrives first; false when stopping.
    bool pause(std::chrono::milliseconds time, bool wakeForWork);
    void reportStatus(Text status, const QString& detail = QString());
    void reportKind(PhoneLinkReport::Kind kind);

    Report report_;
    // Used on the worker's thread only.
    SerialPort port_;
    PhoneGeometry geometry_;
    QString model_;
    PhoneFace face_;
    std::optional<QString> lastText_;
    // What arrived after the last line end.
    QString pending_;

    std::atomic<bool> linkUp_{false};
    std::atomic<bool> linesOff_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;  // guarded by mutex_
    bool busy_ = false;     // guarded by mutex_
    bool stop_ = false;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace pelora::devices
