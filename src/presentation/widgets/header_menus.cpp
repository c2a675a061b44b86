/*
 * Holds what the header's tenant menus have in common: entry texts, the entries themselves, their
 * placement and the handling of a choice. `addTenants` stores a prefixed tenant id in each entry,
 * while `chooseTenant` takes the bare id and starts the switch only if nothing stands in its way.
 */
#include "presentation/widgets/header_menus.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/tenant_switch.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QMenu>

namespace loftbay {

QString tenantLockedTip() {
    return QCoreApplication::translate("HeaderMenus", "Finish or stop the upload to switch tenant");
}

QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString tenantLabel(const TenantInfo& tenant) {
    return tenant.admin ? QCoreApplication::translate("HeaderMenus", "%1 (admin)").arg(tenant.name) : tenant.name;
}

bool isCurrentTenant(const Bootstrap& bootstrap, const TenantInfo& tenant) {
    // With no current tenant in the bootstrap, no entry counts as current.
    return bootstrap.tenant && bootstrap.tenant->id == tenant.id;
}

void chooseTenant(QWidget* context, AppState& state, const QString& tenantId) {
    const DashboardController& dashboard = state.dashboard();
    // Either sign is enough to refuse: the state may no longer say uploading while the engine
    // still runs.
    if (dashboard.state().uploading || dashboard.isRunning()) {
        // Without a snack bar for this widget the choice is dropped with no notice.
        if (SnackBar* notices = SnackBar::of(context))
            notices->showNotice(tenantLockedTip());
        return;
    }
    if (state.session().state().busy)
        return; // another sign-in, switch or sign-out is under way and has the last word
    detach(switchTenantWithFeedback(context, state.session(), tenantId), "switching tenant");
}

void addTenants(QMenu* menu, const Bootstrap& bootstrap, const QString& prefix, bool enabled) {
    for (const TenantInfo& tenant : bootstrap.tenants) {
        const bool current = isCurrentTenant(bootstrap, tenant);
        QAction* entry = menu->addAction(current ? glyphIcon(MaterialIcon::check, &OrvuColors::primary)
                                                 : glyphIcon(MaterialIcon::business, &OrvuColors::textSecondary),
                                         menuText(tenantLabel(tenant)));
        // The id, not the label, identifies the entry, so tenants of the same name stay apart.
        entry->setData(prefix + tenant.id);
        entry->setEnabled(enabled);
    }
}

void popUnder(QMenu* menu, QWidget* anchor, bool alignRight) {
    QPoint at = anchor->mapToGlobal(QPoint(0, kMenuOffset));
    // Uses the size hint because the menu has not been shown yet. For an anchor 120 wide and a
    // menu 200 wide, x moves by -80 and the right edges meet.
    if (alignRight)
        at.rx() += anchor->width() - menu->sizeHint().width();
    menu->popup(at);
}

} // namespace loftbay
