#include "actions.h"

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <array>
#include <cerrno>
#include <cstring>

#include "alert.h"

namespace pelora::core {

namespace {

constexpr qsizetype kReadChunk = 4096;
// A program that writes without end must not hold up the window.
constexpr int kMaxChunksPerCollect = 16;

// The first bytes of each kind of sound file: a file that is not what its
// name says is refused before the player tries it.
bool looksLike(const QString& path, SoundKind kind) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray head = file.read(12);
    switch (kind) {
        case SoundKind::Wave:
            return head.startsWith("RIFF") && head.mid(8, 4) == "WAVE";
        case SoundKind::Midi:
            return head.startsWith("MThd");
        case SoundKind::Mp3:
            // An ID3 tag, or a frame's sync bits.
            return head.startsWith("ID3") ||
                   (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xff &&
                    (static_cast<unsigned char>(head[1]) & 0xe0) == 0xe0);
        case SoundKind::None:
            break;
    }
    return false;
}

}  // namespace

ActionRunner::ActionRunner(const storage::ProfileFile& profile, const desktop::Localization& texts,
                           QString dataFolder, std::function<ActionSwitches()> switches,
                           ActionServices services)
    : profile_(profile),
      texts_(texts),
      dataFolder_(std::move(dataFolder)),
      switches_(std::move(switches)),
      services_(std::move(services)) {}

ActionRunner::~ActionRunner() {
    for (ProgramOutput& output : outputs_) {
        ::close(output.fd);
    }
}

ActionOutcome ActionRunner::Execute(const QString& action,
                                    std::function<void(const QString&)> x10Done) {
    const ActionSwitches switches = switches_();
    const ParsedAction parsed = ParseAction(action);
    if (parsed.kind == ParsedAction::Kind::X10 && switches.x10) {
        services_.runX10(parsed.remainder, std::move(x10Done));
        return {true, true, {}};
    }
    if (parsed.kind == ParsedAction::Kind::Application && switches.applications) {
        return runApplication(parsed.remainder, switches);
    }
    return {};
}

ActionOutcome ActionRunner::runApplication(const QString& remainder,
                                           const ActionSwitches& switches) {
    const std::optional<QString> command = FindApplicationCommand(profile_.snapshot(), remainder);
    const QString failed = texts_.LoadText(Text::ErrorExecutingApplication);
    if (!command) {
        beep(switches, false);
        return {true, false, failed};
    }
    const SoundKind kind = SoundKindOf(*command);
    if (kind == SoundKind::None) {
        return startProgram(*command, remainder, switches);
    }
    // No beeps around a sound: the player plays one sound at a time, and a
    // beep would cut it off.
    const QString path = resolved(command->trimmed());
    if (!looksLike(path, kind)) {
        services_.log(
            QStringLiteral("Cannot play %1: missing, unreadable or not a sound file").arg(path));
        return {true, false, failed};
    }
    services_.playSound(path, kind);
    return {true, false, texts_.LoadText(Text::StartPlaying) + remainder};
}

ActionOutcome ActionRunner::startProgram(const QString& command, const QString& remainder,
                                         const ActionSwitches& switches) {
    const QString failed = texts_.LoadText(Text::ErrorExecutingApplication);
    const bool shown = command.startsWith(kShownMark);
    const QString line = shown ? command.mid(1) : command;
    // The command line is the user's own, taken from the application list;
    // the caller's number or DTMF digit that triggered the rule only chose
    // it and never becomes part of it. It is split as a shell would split
    // it and run without one.
    const std::optional<QStringList> arguments = desktop::SplitCommandLine(line);
    if (!arguments || arguments->isEmpty()) {
        services_.log(QStringLiteral("Cannot start \"%1\": not a command line").arg(line));
        return {true, false, failed};
    }
    QStringList argv = *arguments;
    if (argv.first().contains(QLatin1Char('/'))) {
        argv.first() = resolved(argv.first());
    }
    // A shown program's output is what the user would have seen in its
    // window: it goes to the status log, in debug mode.
    const bool capture = shown && switches.debug;
    const desktop::StartedProgram started = services_.startProgram(argv, capture);
    if (!started.started) {
        beep(switches, false);
        services_.log(QStringLiteral("Cannot start %1: %2")
                          .arg(argv.first(), QString::fromLocal8Bit(std::strerror(started.error))));
        return {true, false, failed};
    }
    if (started.outputFd >= 0) {
        outputs_.push_back({started.outputFd, QFileInfo(argv.first()).fileName(), {}, 0});
    }
    beep(switches, true);
    return {true, false, remainder + texts_.LoadText(Text::Executed)};
}

void ActionRunner::beep(const ActionSwitches& switches, bool started) {
    if (!switches.beep) {
        return;
    }
    // The start is over before a tone could end: both tones are played as
    // one sequence afterwards.
    std::vector<std::pair<int, int>> tones{{kActionStartBeepHz, kActionBeepMs}};
    if (started) {
        tones.emplace_back(kActionDoneBeepHz, kActionBeepMs);
    }
    services_.beeps(std::move(tones));
}

QString ActionRunner::resolved(const QString& path) const {
    return dataFolder_.isEmpty() ? path : QDir::cleanPath(QDir(dataFolder_).absoluteFilePath(path));
}

std::vector<ActionOutcome> ActionRunner::RunCallerIdEvents(const QString& displayText) {
    const ActionSwitches switches = switches_();
    if (!switches.monitoring || !(switches.applications || switches.infrared || switches.x10)) {
        return {};
    }
    std::vector<ActionOutcome> outcomes;
    const QStringList actions =
        CallerRuleActions(ReadMonitorRules(profile_.snapshot()), CallerNumberOf(displayText));
    for (const QString& action : actions) {
        ActionOutcome outcome = Execute(action);
        outcome.ran = true;
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::vector<ActionOutcome> ActionRunner::RunDtmfEvents(QChar digit) {
    if (!switches_().monitoring) {
        return {};
    }
    std::vector<ActionOutcome> outcomes;
    for (const QString& action : DtmfRuleActions(ReadMonitorRules(profile_.snapshot()), digit)) {
        outcomes.push_back(Execute(action));
    }
    return outcomes;
}

void ActionRunner::CollectOutput() {
    for (auto it = outputs_.begin(); it != outputs_.end();) {
        if (readOutput(*it)) {
            ++it;
        } else {
            if (!it->partial.isEmpty()) {
                logLine(*it, it->partial);
            }
            ::close(it->fd);
            it = outputs_.erase(it);
        }
    }
}

bool ActionRunner::readOutput(ProgramOutput& output) {
    std::array<char, kReadChunk> buffer{};
    for (int chunk = 0; chunk < kMaxChunksPerCollect; ++chunk) {
        const ssize_t got = ::read(output.fd, buffer.data(), buffer.size());
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        output.partial.append(buffer.data(), got);
        qsizetype end = 0;
        while ((end = output.partial.indexOf('\n')) >= 0) {
            logLine(output, output.partial.left(end));
            output.partial.remove(0, end + 1);
        }
        // A line without end is logged in pieces rather than kept growing.
        if (output.partial.size() >= kReadChunk) {
            logLine(output, output.partial);
            output.partial.clear();
        }
    }
    return true;
}

void ActionRunner::logLine(ProgramOutput& output, const QByteArray& line) {
    if (output.logged >= kMaxLoggedOutput) {
        return;
    }
    output.logged += line.size() + 1;
    if (output.logged >= kMaxLoggedOutput) {
        services_.log(output.name + QStringLiteral(": (more output not logged)"));
        return;
    }
    services_.log(output.name + QStringLiteral(": ") + QString::fromLocal8Bit(line));
}

}  // namespace pelora::core
