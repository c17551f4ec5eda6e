// One running phone per user and data folder. The first start listens on a
// local socket that only its user can reach; a later start finds it there,
// hands over its request (a call, or only "come forward") and ends.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>
#include <memory>

namespace pelora::desktop {

class InstanceChannel {
public:
    // The socket of the running copy for a data folder: in the user's
    // runtime folder, named after the folder, so another data folder is
    // another phone.
    static QString socketPathFor(const QString& dataFolder);

    explicit InstanceChannel(QString socketPath);
    ~InstanceChannel();

    // True: this is the first copy and now listens. False: another copy
    // runs. What a copy that crashed left behind is taken over.
    bool listen();
    QString error() const { return error_; }

    // Hands one request to the running copy (an empty request only brings
    // it forward). False when no copy took it.
    bool handOver(const QString& request);

    // Each request the running copy receives, in arrival order.
    void onRequest(std::function<void(const QString&)> handler) { handler_ = std::move(handler); }

private:
    void accept();

    QString path_;
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void(const QString&)> handler_;
};

}  // namespace pelora::desktop
