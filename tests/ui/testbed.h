// What every window test starts from: the engine on file audio and any
// free port, and the project's IAX2 server on loopback with given users.
#pragma once

#include <stdlib.h>

#include <QString>
#include <memory>

#include "support/process.h"
#include "support/tempdir.h"

namespace pelora::test {

struct TestBed {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    std::unique_ptr<Process> server;
    QString host;  // the server's IP:PORT

    // users: lines of the server's configuration file. False when the
    // server did not start.
    bool start(const char* users, const std::vector<std::string>& options = {}) {
        ::setenv("TAVOX_LIBRARY", TAVOX_LIBRARY, 1);
        ::setenv("TAVOX_AUDIO_DRIVER", "file", 1);
        ::setenv("TAVOX_PORT", "0", 1);
        writeBytes(dir->file(QStringLiteral("users.conf")), users);
        std::vector<std::string> command{TAVOX_SERVER, "--config",
                                         dir->file(QStringLiteral("users.conf")).toStdString(),
                                         "--port", "0"};
        command.insert(command.end(), options.begin(), options.end());
        server = std::make_unique<Process>(command);
        const std::optional<std::string> ready =
            server->waitFor("listening on", std::chrono::seconds(5));
        if (!ready) {
            return false;
        }
        host = QString::fromStdString(ready->substr(ready->find("on ") + 3));
        return true;
    }
};

}  // namespace pelora::test
