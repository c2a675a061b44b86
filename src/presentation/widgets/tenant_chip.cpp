/*
 * Names the session's tenant on a header chip and offers the tenants in a menu. The displayed name
 * is pushed in through follow, while the menu reads the session from the app state as it opens.
 * The picked action carries the tenant id on to the switch.
 */
#include "presentation/widgets/tenant_chip.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/header_menus.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/plain_text.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMenu>
#include <memory>

namespace loftbay {

namespace {

QString tenantTip() {
    return QCoreApplication::translate("TenantChip", "Switch tenant");
}

} // namespace

TenantChip::TenantChip(AppState& state, QWidget* parent)
    : HeaderChip(MaterialIcon::business, QString(), kMaxNameWidth, parent), m_state(state) {
    setPlainToolTip(this, tenantTip());
    connect(this, &QAbstractButton::clicked, this, &TenantChip::_open);
}

void TenantChip::follow(const Session* session, bool uploading, bool busy) {
    QString name;
    if (session) {
        const Bootstrap& bootstrap = session->bootstrap;
        // Without a current tenant the first in the list lends its name; without a session or
        // tenants the name stays empty.
        if (bootstrap.tenant)
            name = bootstrap.tenant->name;
        else if (!bootstrap.tenants.isEmpty())
            name = bootstrap.tenants.first().name;
    }
    setContent(MaterialIcon::business, name, true);
    setEnabled(!uploading && !busy);
    const QString tip = uploading ? tenantLockedTip() : tenantTip();
    // The description holds the tip set last, so an unchanged tip is not set again.
    if (accessibleDescription() != tip) {
        setPlainToolTip(this, tip);
        setAccessibleDescription(tip);
    }
}

QMenu* TenantChip::buildMenu() {
    auto* menu = new QMenu(this);
    // The shared pointer keeps the session alive while the menu is filled; without a session the
    // menu stays empty.
    if (const std::shared_ptr<const Session> session = m_state.session().state().session)
        addTenants(menu, session->bootstrap, QString(), true);
    connect(menu, &QMenu::triggered, this, [this](QAction* action) { choose(action->data().toString()); });
    return menu;
}

void TenantChip::choose(const QString& tenantId) {
    chooseTenant(this, m_state, tenantId);
}

void TenantChip::_open() {
    QMenu* menu = buildMenu();
    // Each opening builds a new menu, which would otherwise stay a child of the chip after
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popUnder(menu, this, false);
}

} // namespace loftbay
