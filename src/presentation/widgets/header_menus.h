#pragma once

#include "domain/models.h"

#include <QString>
#include <QWidget>

class QMenu;

namespace loftbay {

class AppState;

// Why the tenant cannot be switched now.
QString tenantLockedTip();

// Menus open this far below the top of the button that opens them.
inline constexpr int kMenuOffset = 40;

// Menu entry texts are plain: a "&" in a portal's tenant name is no keyboard mnemonic.
QString menuText(QString text);

QString tenantLabel(const TenantInfo& tenant);

bool isCurrentTenant(const Bootstrap& bootstrap, const TenantInfo& tenant);

// A tenant entry chosen from either menu. The menus are built as they open, and an upload may have started
// (or the session controller become busy) while one was open, so both are checked again now: the running
// engine would send the rest of the file to the other tenant.
void chooseTenant(QWidget* context, AppState& state, const QString& tenantId);

// The tenant entries shared by the tenant chip's menu and the account menu: a check mark on the current one.
void addTenants(QMenu* menu, const Bootstrap& bootstrap, const QString& prefix, bool enabled);

// The menu pops up `kMenuOffset` below the top of `anchor`, its right edge on the anchor's when `alignRight`.
void popUnder(QMenu* menu, QWidget* anchor, bool alignRight);

} // namespace loftbay
