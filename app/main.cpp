// Pelora. Until the main window exists the program runs headless: it starts
// the engine, registers, and reports on standard output; simple commands on
// standard input place and take calls.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

#include "core/phone.h"
#include "storage/datafolder.h"

namespace {

using pelora::core::Phone;
using pelora::core::ServerLight;

// Prints what a window would show.
class HeadlessFace : public pelora::core::Face {
public:
    void SetFunctionButtons(int state) override { print(QStringLiteral("buttons %1").arg(state)); }
    void ShowDisplay(const QString& text, const QString& extra) override {
        print(QStringLiteral("display: ") + text +
              (extra.isEmpty() ? QString() : QStringLiteral(" ") + extra));
    }
    void RingAlert() override { print(QStringLiteral("ringing")); }
    void Splash(const QString& text) override { print(QStringLiteral("splash: ") + text); }
    void StatusLine(const QString& text) override { print(QStringLiteral("status: ") + text); }
    void Fatal(const QString& text) override { print(QStringLiteral("error: ") + text); }
    void Wake() override {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { tick(); }, Qt::QueuedConnection);
    }

    void tick() {
        phone->ExecuteTick();
        const QString status = phone->loop().status().text;
        if (status != lastStatus_) {
            lastStatus_ = status;
            print(QStringLiteral("status: ") + status);
        }
        for (int n = 1; n <= pelora::core::kServerCount; ++n) {
            const ServerLight light = phone->state().window.ServerLights[n];
            if (light != lights_[n]) {
                lights_[n] = light;
                static const char* const kNames[] = {"not configured", "configured", "registered",
                                                     "not registered"};
                print(QStringLiteral("server %1 %2: %3")
                          .arg(n)
                          .arg(phone->state().ServerTable[n].Alias)
                          .arg(QLatin1String(kNames[static_cast<int>(light)])));
            }
        }
    }

    static void print(const QString& line) {
        QTextStream out(stdout);
        out << line << '\n';
        out.flush();
    }

    Phone* phone = nullptr;

private:
    QString lastStatus_;
    std::array<ServerLight, pelora::core::kServerCount + 1> lights_{};
};

// "dial NUMBER", "answer", "reject", "hangup", "quit".
void command(Phone& phone, const QString& line) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) {
        return;
    }
    const QString& verb = words[0];
    if (verb == QLatin1String("dial") && words.size() > 1) {
        phone.state().DialNumber.set(words[1]);
        phone.state().DisplayText.set(words[1]);
        phone.DialServer();
    } else if (verb == QLatin1String("answer")) {
        phone.Answer(std::max<int>(phone.state().CurrentAppearance, 1));
    } else if (verb == QLatin1String("reject")) {
        phone.Reject(std::max<int>(phone.state().CurrentAppearance, 1));
    } else if (verb == QLatin1String("hangup")) {
        phone.HangUp();
    } else if (verb == QLatin1String("quit")) {
        QCoreApplication::quit();
    } else {
        HeadlessFace::print(QStringLiteral("commands: dial NUMBER, answer, reject, hangup, quit"));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pelora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PELORA_VERSION));

    const QString folder = pelora::storage::dataFolderPath();
    if (!pelora::storage::ensureDataFolder(folder)) {
        HeadlessFace::print(QStringLiteral("error: cannot create the data folder ") + folder);
        return 1;
    }
    HeadlessFace face;
    Phone phone({QCoreApplication::applicationDirPath(), folder, app.arguments().mid(1),
                 QStringLiteral(PELORA_VERSION)},
                face);
    face.phone = &phone;
    HeadlessFace::print(QStringLiteral("data folder: ") + folder);
    if (!phone.Start()) {
        return 1;
    }
    HeadlessFace::print(phone.windowTitle());

    QTimer counters;
    QObject::connect(&counters, &QTimer::timeout, [&] { phone.CountersTick(); });
    counters.start(50);
    QTimer callTimer;
    QObject::connect(&callTimer, &QTimer::timeout, [&] { phone.CallTimerTick(); });
    callTimer.start(500);
    QTimer registrationCheck;
    QObject::connect(&registrationCheck, &QTimer::timeout, [&] {
        phone.CheckRegistrationTick();
        face.tick();
    });
    registrationCheck.start(5000);
    // Requests raised on this thread (start-up's) need a first pass.
    QTimer::singleShot(0, [&] { face.tick(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[512];
        if (!std::fgets(line, sizeof line, stdin)) {
            input.setEnabled(false);  // end of input: keep running
            return;
        }
        command(phone, QString::fromUtf8(line).trimmed());
        face.tick();
    });

    const int result = app.exec();
    phone.Exit();
    return result;
}
