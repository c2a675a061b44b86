#pragma once

#include "presentation/widgets/header_chip.h"

#include <QWidget>

class QMenu;

namespace loftbay {

class AppState;
struct Session;

// The current tenant of the session with a menu of the session's tenants. Disabled while an upload runs or
// the session controller is busy.
class TenantChip : public HeaderChip {
    Q_OBJECT
public:
    static constexpr int kMaxNameWidth = 180;

    TenantChip(AppState& state, QWidget* parent = nullptr);

    void follow(const Session* session, bool uploading, bool busy);
    // The menu as it opens now: one entry per tenant, its data the bare tenant id. The caller owns it.
    QMenu* buildMenu();
    // Switches to the chosen tenant unless an upload runs or the session controller is busy now (the menu may
    // have been open since before); an upload is named in the screen's snack bar.
    void choose(const QString& tenantId);

private:
    void _open();
    AppState& m_state;
};

} // namespace loftbay
