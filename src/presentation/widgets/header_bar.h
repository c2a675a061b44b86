#pragma once

#include "presentation/widgets/account_menu.h"
#include "presentation/widgets/tenant_chip.h"

#include <QWidget>

namespace loftbay {

class AppState;
class BrandLogo;
class ElidedLabel;
class OrvuButton;
class ThemeSwitch;

// The bar across the top of the dashboard: the portal's logo and dashboard title, the tenant chip, who is
// signed in, the light/dark switch and the account menu. Below 700 pixels of width it is compact: a shorter
// title, no tenant chip, no "Logged in as", the account icon alone and no "Logout" button. Updated in place.
class HeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 700;

    explicit HeaderBar(AppState& state, QWidget* parent = nullptr);

    bool isCompact() const { return m_compact; }
    QString titleText() const;
    QString loggedInText() const; // empty when it is not shown
    TenantChip* tenantChip() const { return m_tenant; }
    AccountMenu* accountMenu() const { return m_account; }
    OrvuButton* logoutButton() const;
    ThemeSwitch* themeSwitch() const { return m_switch; }

    // Opens the profile dialog over the window; does not wait for it.
    void showProfile();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _update();

    AppState& m_state;
    BrandLogo* m_logo;
    ElidedLabel* m_title;
    TenantChip* m_tenant;
    QWidget* m_user;
    ElidedLabel* m_userName;
    ThemeSwitch* m_switch;
    AccountMenu* m_account;
    bool m_compact = false;
    bool m_uploading = false;
};

} // namespace loftbay
