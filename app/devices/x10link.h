// The X10 action: look a device up by name, send it one command through the
// CM11 interface on the X10 port, and say how it went in one status line.
// An exchange can take seconds (over ten when the interface is silent), so
// X10Worker runs actions on a thread of its own that owns the port.
#pragma once

#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "cm11.h"
#include "serialports.h"
#include "text.h"
#include "x10devices.h"

namespace pelora::devices {

// The feedback tones of the BEEP setting: one when an action starts, one
// when the interface confirmed it.
constexpr int kStartToneHz = 5000;
constexpr int kConfirmedToneHz = 2000;
constexpr int kToneMs = 50;

// What one action needs from the settings, read on the thread that owns
// them (the worker never touches the settings file).
struct X10Setup {
    int portNumber = 0;  // X10COM
    QString portPath;    // its device; empty when the number is not mapped
    bool beep = true;
    X10DeviceTable devices;
};
X10Setup ReadX10Setup(const storage::ProfileFile& profile, const SerialPorts& ports);

struct X10Services {
    // A text in the current language.
    std::function<QString(Text text)> loadText;
    // A tone of the given frequency and length; may be empty. Called on the
    // thread that runs the action.
    std::function<void(int hz, int ms)> tone;
    cm11::Pause pause = cm11::SleepingPause();
};

// Runs the remainder of an x10 action ("device name&command word") and
// returns its status text: "Lamp on. : A/1/on" on success, " X10 ERROR:
// A/1/on" when the interface did not confirm, or Text::CannotOpenX10Port or
// Text::X10DeviceUnavailable. A port failure adds the reason in words the
// user can act on. Empty when the pause was cut short.
QString RunX10Action(const QString& remainder, const X10Setup& setup, const X10Services& services);

// Runs X10 actions one after another on its own thread. Reports each
// action's status text through report, on the worker's thread, in the order
// the actions were asked for.
class X10Worker {
public:
    using Report = std::function<void(const QString& status)>;

    // services.pause is replaced by one that the destructor can cut short.
    X10Worker(X10Services services, Report report);
    // Cuts a running exchange short, drops waiting actions, and joins.
    ~X10Worker();
    X10Worker(const X10Worker&) = delete;
    X10Worker& operator=(const X10Worker&) = delete;

    void Run(const QString& remainder, X10Setup setup);

    // Waits until no action runs or waits; false when the time ran out.
    bool WaitUntilIdle(std::chrono::milliseconds timeout);

private:
    struct Job {
        QString remainder;
        X10Setup setup;
    };
    void loop();
    bool pause(std::chrono::milliseconds time);

    X10Services services_;
    Report report_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Job> jobs_;  // guarded by mutex_
    bool busy_ = false;     // guarded by mutex_
    bool stop_ = false;     // guarded by mutex_
    std::thread thread_;
};

}  // namespace pelora::devices
