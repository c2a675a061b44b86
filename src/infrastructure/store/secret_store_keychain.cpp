// The credential service on Linux and other desktops: the secret service, through QtKeychain.
#include "infrastructure/store/secret_store.h"

#include "util/gate.h"

#include <QLoggingCategory>
#include <qt6keychain/keychain.h>

namespace loftbay {

QCoro::Task<SecretStore::JobOutcome> SecretStore::_ask(QString key, std::optional<QString> value, bool erase) {
    QKeychain::Job* job = nullptr;
    if (erase) {
        job = new QKeychain::DeletePasswordJob(serviceName);
    } else if (value) {
        auto* write = new QKeychain::WritePasswordJob(serviceName);
        write->setTextData(*value);
        job = write;
    } else {
        job = new QKeychain::ReadPasswordJob(serviceName);
    }
    job->setKey(key);
    // The job stays ours until it has answered, so that its result can still be read here.
    job->setAutoDelete(false);
    Gate answered;
    connect(job, &QKeychain::Job::finished, &answered, [&answered] { answered.fire(); });
    job->start();
    // A time-out of our own: QCoro's signal wait with a time-out is not safe to use here.
    if (!co_await answered.wait(m_timeout)) {
        // Let it clean up after itself whenever the service does answer.
        job->setAutoDelete(true);
        qCDebug(lcSecrets, "credential service did not answer in time");
        co_return JobOutcome{Outcome::unavailable, {}};
    }
    JobOutcome result;
    switch (job->error()) {
    case QKeychain::NoError:
        result.outcome = Outcome::done;
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(job))
            result.text = read->textData();
        break;
    case QKeychain::EntryNotFound:
        result.outcome = Outcome::notFound;
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        // What a missing or broken credential service looks like.
        result.outcome = Outcome::unavailable;
        break;
    case QKeychain::CouldNotDeleteEntry:
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        result.outcome = Outcome::refused;
        break;
    }
    if (result.outcome == Outcome::unavailable || result.outcome == Outcome::refused)
        qCDebug(lcSecrets) << "credential service error" << int(job->error()) << job->errorString();
    job->deleteLater();
    co_return result;
}

} // namespace loftbay
