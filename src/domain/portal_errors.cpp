#include "domain/portal_errors.h"

namespace loftbay {

PortalError::PortalError(QString message) : m_message(std::move(message)) {}

const char* PortalError::what() const noexcept {
    if (m_what.isEmpty())
        m_what = toString().toUtf8();
    return m_what.constData();
}

} // namespace loftbay
