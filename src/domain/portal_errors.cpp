#include "domain/portal_errors.h"

#include "util/format.h"

namespace loftbay {

// Capped here, where every portal failure is made: the text may be the portal's own, of any length, and goes on
// into the banner, a job's error and the job file.
PortalError::PortalError(QString message) : m_message(capText(message, kMaxMessageBytes)) {}

const char* PortalError::what() const noexcept {
    if (m_what.isEmpty())
        m_what = toString().toUtf8();
    return m_what.constData();
}

} // namespace loftbay
