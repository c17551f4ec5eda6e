#include "secretservice.h"

#include <qt6keychain/keychain.h>

namespace pelora::desktop {

namespace {

storage::KeyringOutcome outcomeOf(const QKeychain::Job& job) {
    switch (job.error()) {
        case QKeychain::NoError:
            return storage::KeyringOutcome::Done;
        case QKeychain::EntryNotFound:
            return storage::KeyringOutcome::NotFound;
        default:  // no keyring, locked and not opened, refused
            return storage::KeyringOutcome::Unavailable;
    }
}

// The Secret Service shows an entry by its service name: one per account.
template <typename Job>
Job* newJob(const QString& account) {
    auto* job = new Job(SecretServiceKeyring::entryLabel(account));
    job->setAutoDelete(true);
    // Never a file in the clear in place of the keyring.
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

}  // namespace

QString SecretServiceKeyring::entryLabel(const QString& account) {
    return QStringLiteral("Pelora: ") + account;
}

void SecretServiceKeyring::read(const QString& account, ReadDone done) {
    auto* job = newJob<QKeychain::ReadPasswordJob>(account);
    QObject::connect(
        job, &QKeychain::Job::finished, &answers_, [job, done = std::move(done)](QKeychain::Job*) {
            const storage::KeyringOutcome outcome = outcomeOf(*job);
            done(outcome, outcome == storage::KeyringOutcome::Done ? job->textData() : QString());
        });
    job->start();
}

void SecretServiceKeyring::write(const QString& account, const QString& secret, WriteDone done) {
    auto* job = newJob<QKeychain::WritePasswordJob>(account);
    job->setTextData(secret);
    QObject::connect(job, &QKeychain::Job::finished, &answers_,
                     [job, done = std::move(done)](QKeychain::Job*) { done(outcomeOf(*job)); });
    job->start();
}

}  // namespace pelora::desktop
