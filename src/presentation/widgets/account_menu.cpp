/*
 * Builds the header's account button and its menu, and carries out what the user picks there. Each
 * choosable entry carries a string value as its action data; a pick hands that string to choose(),
 * which the separate logout button calls as well, so both routes end in the same code. The menu
 * reads the session and upload state once, while it is built, so which entries are enabled
 * reflects the moment of opening. Profile switches and sign-out run as detached coroutines whose
 * exceptions are logged and shown as a notice.
 */
#include "presentation/widgets/account_menu.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/header_menus.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/plain_text.h"
#include "presentation/widgets/quit_program.h"
#include "presentation/widgets/snack_bar.h"
#include "util/task.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <optional>
#include <utility>

namespace loftbay {

Q_LOGGING_CATEGORY(lcHeader, "loftbay.header")

namespace {

// Entries of a menu that only inform: a small heading, or the signed-in user.
void addInfo(QMenu* menu, QWidget* content) {
    // A disabled action cannot be picked, so these rows never reach choose(). The action takes
    // ownership of `content` and is itself a child of the menu, so deleting the menu frees both.
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(content);
    action->setEnabled(false);
    menu->addAction(action);
}

QWidget* heading(const QString& text) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 6, 16, 2);
    layout->addWidget(new OrvuLabel(text, &OrvuColors::textTertiary, 11.5, QFont::DemiBold, box));
    return box;
}

// Work started from a menu whose failure is shown as a notice of the screen that holds `context`.
QCoro::Task<> withNotice(QWidget* context, QCoro::Task<> task) {
    // Looked up before the await and held weakly: the screen and its notice bar may be destroyed
    // while the task is suspended. `context` is not touched after this line, so it need not
    // outlive the task.
    const QPointer<SnackBar> notices = SnackBar::of(context);
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        // The message goes through "%s" so that a percent sign in it is not read as a format.
        qCWarning(lcHeader, "%s", e.what());
        if (notices)
            notices->showNotice(QString::fromUtf8(e.what()));
    }
}

} // namespace

AccountMenu::AccountMenu(AppState& state, std::function<void()> showProfile, QWidget* parent)
    : QWidget(parent), m_state(state), m_showProfile(std::move(showProfile)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_button = new HeaderChip(std::nullopt, tr("Profile"), 120, this);
    setPlainToolTip(m_button, tr("Account"));
    m_button->setAccessibleName(tr("Account"));
    connect(m_button, &QAbstractButton::clicked, this, &AccountMenu::_open);
    row->addWidget(m_button);
    m_logout = new OrvuButton(
        tr("Logout"), [this] { choose(QStringLiteral("logout")); },
        {.icon = MaterialIcon::logout, .tone = ButtonTone::gold}, this);
    row->addWidget(m_logout);
}

// Compact mode hides the logout button; signing out stays reachable through the menu's own
// "Logout" entry.
void AccountMenu::setCompact(bool compact) {
    if (compact)
        m_button->setContent(MaterialIcon::accountCircle, QString(), false);
    else
        m_button->setContent(std::nullopt, tr("Profile"), true);
    m_logout->setVisible(!compact);
}

QMenu* AccountMenu::buildMenu() {
    // The reference and the raw session pointer are used only during this call. The entries keep
    // strings, so an open menu holds no pointer into a session that may end meanwhile.
    const SessionState& s = m_state.session().state();
    const Session* session = s.session.get();
    // A child of the button that opens it, where assistive technology looks for it.
    auto* menu = new QMenu(m_button);
    quint32 OrvuColors::*const ink = &OrvuColors::textSecondary;

    // Who is signed in, where.
    auto* who = new QWidget;
    auto* whoLayout = new QVBoxLayout(who);
    whoLayout->setContentsMargins(16, 8, 16, 8);
    whoLayout->setSpacing(2);
    // Without a session the name and the line below it are empty, but the block itself stays.
    auto* name =
        new ElidedLabel(session ? session->displayName() : QString(), &OrvuColors::textPrimary, 14, QFont::Bold, who);
    name->setMaximumWidth(320);
    whoLayout->addWidget(name);
    const QString where = session ? session->bootstrap.email + QStringLiteral(" · ") + session->server : QString();
    auto* whereLabel = new ElidedLabel(where, &OrvuColors::textSecondary, 12, QFont::Normal, who);
    whereLabel->setMaximumWidth(320);
    whoLayout->addWidget(whereLabel);
    addInfo(menu, who);

    menu->addAction(glyphIcon(MaterialIcon::person, ink), tr("Profile settings"))->setData(QStringLiteral("profile"));
    menu->addSeparator();

    // With a single tenant there is nothing to switch to, so the whole section is left out.
    if (session && session->bootstrap.tenants.size() > 1) {
        addInfo(menu, heading(tr("Switch tenant")));
        // Switching the tenant under a running upload would send the rest of the file to the other tenant.
        const bool locked = m_state.dashboard().state().uploading || m_state.dashboard().isRunning() || s.busy;
        // choose() strips this prefix by its length, seven characters, so a change to it must be
        // made there too.
        addTenants(menu, session->bootstrap, QStringLiteral("tenant:"), !locked);
        menu->addSeparator();
    }

    if (s.profiles.size() > 1) {
        addInfo(menu, heading(tr("Switch profile")));
        // The signed-in profile is skipped: with A, B and C saved and A signed in, the section
        // lists B and C. Without a session all three appear.
        for (const Profile& profile : s.profiles) {
            if (session && session->profileId == profile.id)
                continue;
            // The email stands in when the display name is unset or empty; the server is appended
            // because the same name may exist on several.
            const QString label =
                (profile.displayName && !profile.displayName->isEmpty() ? *profile.displayName : profile.email) +
                QStringLiteral(" · ") + profile.server;
            QAction* entry = menu->addAction(glyphIcon(MaterialIcon::accountCircle, ink), menuText(label));
            entry->setData(QStringLiteral("switch:") + profile.id);
            entry->setEnabled(!s.busy);
        }
    }
    menu->addAction(glyphIcon(MaterialIcon::add, ink), tr("Add profile"))->setData(QStringLiteral("add"));
    menu->addSeparator();
    menu->addAction(glyphIcon(MaterialIcon::powerSettings, ink), tr("Quit"))->setData(QStringLiteral("quit"));
    menu->addAction(glyphIcon(MaterialIcon::logout, ink), tr("Logout"))->setData(QStringLiteral("logout"));

    connect(menu, &QMenu::triggered, this, [this](QAction* action) { choose(action->data().toString()); });
    return menu;
}

// Dispatches on the exact value or on its prefix; a value that matches no branch does nothing.
void AccountMenu::choose(const QString& value) {
    SessionNotifier& session = m_state.session();
    if (value == QStringLiteral("profile")) {
        if (m_showProfile)
            m_showProfile();
    } else if (value.startsWith(QStringLiteral("tenant:"))) {
        // Drops the seven characters of "tenant:", so "tenant:42" yields "42"; "switch:" below has
        // the same length.
        chooseTenant(this, m_state, value.mid(7));
    } else if (value.startsWith(QStringLiteral("switch:"))) {
        detach(withNotice(this, session.switchProfile(value.mid(7))), "switching profile");
    } else if (value == QStringLiteral("add")) {
        session.backToServer();
    } else if (value == QStringLiteral("quit")) {
        detach(quitProgram(this, m_state.dashboard()), "quitting");
    } else if (value == QStringLiteral("logout")) {
        detach(withNotice(this, session.signOut()), "signing out");
    }
}

// buildMenu() leaves the menu to its caller. Deleting it on close keeps old menus from piling up
// under the button, as each click builds a new one.
void AccountMenu::_open() {
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popUnder(menu, m_button, true);
}

} // namespace loftbay
