// The credential service on Windows: the system's credential store, one generic credential per entry, named
// "Loftbay/<profile>/<kind>". Its calls answer at once, so nothing waits on the event loop.
#include "infrastructure/store/secret_store.h"

#include "platform/credentials.h"

#include <QLoggingCategory>

namespace loftbay {

QCoro::Task<SecretStore::JobOutcome> SecretStore::_ask(QString key, std::optional<QString> value, bool erase) {
    const std::string target = (serviceName + QLatin1Char('/') + key).toStdString();
    const platform::SecretResult answer = erase   ? platform::deleteSecret(target)
                                          : value ? platform::writeSecret(target, value->toStdString())
                                                  : platform::readSecret(target);
    JobOutcome result;
    switch (answer.status) {
    case platform::SecretResult::Status::done:
        result.outcome = Outcome::done;
        result.text = QString::fromStdString(answer.value);
        break;
    case platform::SecretResult::Status::notFound:
        result.outcome = Outcome::notFound;
        break;
    case platform::SecretResult::Status::refused:
        result.outcome = Outcome::refused;
        break;
    case platform::SecretResult::Status::unavailable:
        result.outcome = Outcome::unavailable;
        break;
    }
    if (result.outcome == Outcome::unavailable || result.outcome == Outcome::refused)
        qCDebug(lcSecrets) << "credential service error:" << QString::fromStdString(answer.error);
    co_return result;
}

} // namespace loftbay
