#pragma once

#include <QCoroTask>
#include <QWidget>

namespace loftbay {

class SessionNotifier;

// Switches the tenant and shows what went wrong, if anything, in the snack bar of the screen that holds
// `context`. The snack bar is found before the wait: the screen may be replaced meanwhile.
QCoro::Task<> switchTenantWithFeedback(QWidget* context, SessionNotifier& session, QString tenantId);

} // namespace loftbay
