#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace loftbay {

// A failure that is described by one line of text and nothing else: the common shape of the format and store
// errors that are not portal error kinds.
class MessageError : public std::exception {
public:
    explicit MessageError(QString message) : m_message(std::move(message)), m_what(m_message.toUtf8()) {}
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_message;
    QByteArray m_what;
};

} // namespace loftbay
