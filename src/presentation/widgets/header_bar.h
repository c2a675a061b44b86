#pragma once

#include <QAbstractButton>
#include <QCoroTask>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>

class QMenu;

namespace loftbay {

class AppState;
class BrandLogo;
class DashboardController;
class ElidedLabel;
class OrvuButton;
class OrvuLabel;
class SessionNotifier;
class ThemeSwitch;
struct Session;

// How "Quit" ends the program once the upload is saved. Tests replace `exit`, since a test cannot end its own
// process.
struct AppExit {
    static std::function<void()> exit;
    // How long "Quit" waits for a running upload to be saved paused.
    static std::chrono::milliseconds saveBound;
};

// A rounded, white-tinted box on the header colour: an optional icon, a text cut to `maxTextWidth` and a
// down-arrow. Without `boxed` only the icon is drawn. Drawn at 60 % opacity while disabled.
class HeaderChip : public QAbstractButton {
    Q_OBJECT
public:
    HeaderChip(std::optional<char16_t> icon, const QString& text, int maxTextWidth, QWidget* parent = nullptr);

    void setContent(std::optional<char16_t> icon, const QString& text, bool boxed);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<char16_t> m_icon;
    int m_maxTextWidth;
    bool m_boxed = true;
};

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

// The account button and, at full width, the "Logout" button beside it. Its menu is built afresh at every
// opening from the session, the saved profiles and whether an upload runs.
class AccountMenu : public QWidget {
    Q_OBJECT
public:
    AccountMenu(AppState& state, std::function<void()> showProfile, QWidget* parent = nullptr);

    void setCompact(bool compact);
    HeaderChip* menuButton() const { return m_button; }
    OrvuButton* logoutButton() const { return m_logout; }

    // The menu as it opens now; each choosable entry's data is its value ("profile", "tenant:" + id, "switch:"
    // + profile id, "add", "quit", "logout"). The caller owns it.
    QMenu* buildMenu();
    // Runs what the entry with that value does.
    void choose(const QString& value);

private:
    void _open();
    AppState& m_state;
    std::function<void()> m_showProfile;
    HeaderChip* m_button;
    OrvuButton* m_logout;
};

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

// Switches the tenant and shows what went wrong, if anything, in the snack bar of the screen that holds
// `context`. The snack bar is found before the wait: the screen may be replaced meanwhile.
QCoro::Task<> switchTenantWithFeedback(QWidget* context, SessionNotifier& session, QString tenantId);

// Ends the program: a running upload is stopped and saved paused first (waiting at most AppExit::saveBound),
// then the window is closed and the program ends.
QCoro::Task<> quitProgram(QWidget* context, DashboardController& dashboard);

} // namespace loftbay
