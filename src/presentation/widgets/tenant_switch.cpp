/*
 * Awaits a tenant switch and turns either a returned message or a thrown exception into one
 * notice; with no message, nothing is shown.
 */
#include "presentation/widgets/tenant_switch.h"

#include "presentation/state/session_notifier.h"
#include "presentation/widgets/snack_bar.h"

#include <QCoreApplication>
#include <QPointer>
#include <optional>

namespace loftbay {

// The id is taken by value, so the coroutine has its own copy across the wait.
QCoro::Task<> switchTenantWithFeedback(QWidget* context, SessionNotifier& session, QString tenantId) {
    // Found first: a lost session replaces the screen while the switch runs.
    const QPointer<SnackBar> notices = SnackBar::of(context);
    std::optional<QString> message;
    try {
        message = co_await session.switchTenant(tenantId);
    } catch (const std::exception& e) {
        message =
            QCoreApplication::translate("TenantSwitch", "Could not switch tenant: %1").arg(QString::fromUtf8(e.what()));
    }
    if (message && notices)
        notices->showNotice(*message);
}

} // namespace loftbay
