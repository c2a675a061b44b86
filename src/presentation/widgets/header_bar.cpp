#include "presentation/widgets/header_bar.h"

#include "presentation/screens/profile_dialog.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/theme_switch.h"
#include "theme/orvu_theme.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace loftbay {

Q_LOGGING_CATEGORY(lcHeader, "loftbay.header")

std::function<void()> AppExit::exit = [] { QCoreApplication::exit(0); };
std::chrono::milliseconds AppExit::saveBound{8000};

namespace {

const QString kTenantTip = QStringLiteral("Switch tenant");
const QString kTenantLockedTip = QStringLiteral("Finish or stop the upload to switch tenant");
// Menus open this far below the top of the button that opens them.
constexpr int kMenuOffset = 40;

// A thin upright line in the header text colour, faded.
class Separator : public QWidget {
public:
    explicit Separator(QWidget* parent) : QWidget(parent) { setFixedSize(1, 32); }

protected:
    void paintEvent(QPaintEvent*) override {
        QColor ink = argb(OrvuThemeX::orvu(this).headerText);
        ink.setAlphaF(0.3);
        QPainter(this).fillRect(rect(), ink);
    }
};

// Menu entry texts are plain: a "&" in a portal's tenant name is no keyboard mnemonic.
QString menuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString tenantLabel(const TenantInfo& tenant) {
    return tenant.admin ? tenant.name + QStringLiteral(" (admin)") : tenant.name;
}

bool isCurrentTenant(const Bootstrap& bootstrap, const TenantInfo& tenant) {
    return bootstrap.tenant && bootstrap.tenant->id == tenant.id;
}

// A tenant entry chosen from either menu. The menus are built as they open, and an upload may have started
// (or the session controller become busy) while one was open, so both are checked again now: the running
// engine would send the rest of the file to the other tenant.
void chooseTenant(QWidget* context, AppState& state, const QString& tenantId) {
    const DashboardController& dashboard = state.dashboard();
    if (dashboard.state().uploading || dashboard.isRunning()) {
        if (SnackBar* notices = SnackBar::of(context))
            notices->showNotice(kTenantLockedTip);
        return;
    }
    if (state.session().state().busy)
        return; // another sign-in, switch or sign-out is under way and has the last word
    detach(switchTenantWithFeedback(context, state.session(), tenantId), "switching tenant");
}

// Entries of a menu that only inform: a small heading, or the signed-in user.
void addInfo(QMenu* menu, QWidget* content) {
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

// The tenant entries shared by the tenant chip's menu and the account menu: a check mark on the current one.
void addTenants(QMenu* menu, const Bootstrap& bootstrap, const QString& prefix, bool enabled) {
    for (const TenantInfo& tenant : bootstrap.tenants) {
        const bool current = isCurrentTenant(bootstrap, tenant);
        QAction* entry = menu->addAction(current ? glyphIcon(MaterialIcon::check, &OrvuColors::primary)
                                                 : glyphIcon(MaterialIcon::business, &OrvuColors::textSecondary),
                                         menuText(tenantLabel(tenant)));
        entry->setData(prefix + tenant.id);
        entry->setEnabled(enabled);
    }
}

// The menu pops up `kMenuOffset` below the top of `anchor`, its right edge on the anchor's when `alignRight`.
void popUnder(QMenu* menu, QWidget* anchor, bool alignRight) {
    QPoint at = anchor->mapToGlobal(QPoint(0, kMenuOffset));
    if (alignRight)
        at.rx() += anchor->width() - menu->sizeHint().width();
    menu->popup(at);
}

// Work started from a menu whose failure is shown as a notice of the screen that holds `context`.
QCoro::Task<> withNotice(QWidget* context, QCoro::Task<> task) {
    const QPointer<SnackBar> notices = SnackBar::of(context);
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        qCWarning(lcHeader, "%s", e.what());
        if (notices)
            notices->showNotice(QString::fromUtf8(e.what()));
    }
}

} // namespace

// ---- HeaderChip ----

HeaderChip::HeaderChip(std::optional<char16_t> icon, const QString& text, int maxTextWidth, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_maxTextWidth(maxTextWidth) {
    setText(text);
    setShortcut(QKeySequence()); // an "&" in a tenant's name is a character, not a keyboard shortcut
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
}

void HeaderChip::setContent(std::optional<char16_t> icon, const QString& text, bool boxed) {
    if (icon == m_icon && text == this->text() && boxed == m_boxed)
        return;
    m_icon = icon;
    m_boxed = boxed;
    setText(text);
    setShortcut(QKeySequence());
    setAccessibleName(text.isEmpty() ? plainToolTip(this) : text);
    updateGeometry();
    update();
}

QSize HeaderChip::sizeHint() const {
    if (!m_boxed)
        return {40, 40};
    const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
    // A little slack, so that a text that fits is never cut by rounding.
    int width = 12 + std::min(metrics.horizontalAdvance(text()) + 4, m_maxTextWidth) + 2 + 20 + 6;
    if (m_icon)
        width += 18 + 6;
    return {width, 34};
}

void HeaderChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    const bool hot = isEnabled() && (underMouse() || isDown() || hasFocus());
    const QColor white(Qt::white);
    if (!m_boxed) {
        if (hot)
            fillRounded(p, rect(), height() / 2.0, QColor(255, 255, 255, 40));
        p.setFont(iconFont(28));
        p.setPen(white);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_icon.value_or(MaterialIcon::accountCircle))));
        return;
    }
    fillRounded(p, rect(), 8, QColor(255, 255, 255, hot ? 56 : 36));
    int x = 12;
    if (m_icon) {
        p.setFont(iconFont(18));
        p.setPen(white);
        p.drawText(QRect(x, 0, 18, height()), Qt::AlignCenter, QString(QChar(*m_icon)));
        x += 18 + 6;
    }
    const QFont font = orvuFont(13.5, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int room = std::max(0, std::min(m_maxTextWidth, width() - x - 28));
    p.setFont(font);
    p.setPen(white);
    p.drawText(QRect(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(text(), Qt::ElideRight, room));
    p.setFont(iconFont(20));
    p.drawText(QRect(width() - 26, 0, 20, height()), Qt::AlignCenter, QString(QChar(MaterialIcon::arrowDropDown)));
}

// ---- TenantChip ----

TenantChip::TenantChip(AppState& state, QWidget* parent)
    : HeaderChip(MaterialIcon::business, QString(), kMaxNameWidth, parent), m_state(state) {
    setPlainToolTip(this, kTenantTip);
    connect(this, &QAbstractButton::clicked, this, &TenantChip::_open);
}

void TenantChip::follow(const Session* session, bool uploading, bool busy) {
    QString name;
    if (session) {
        const Bootstrap& bootstrap = session->bootstrap;
        if (bootstrap.tenant)
            name = bootstrap.tenant->name;
        else if (!bootstrap.tenants.isEmpty())
            name = bootstrap.tenants.first().name;
    }
    setContent(MaterialIcon::business, name, true);
    setEnabled(!uploading && !busy);
    const QString tip = uploading ? kTenantLockedTip : kTenantTip;
    if (accessibleDescription() != tip) {
        setPlainToolTip(this, tip);
        setAccessibleDescription(tip);
    }
}

QMenu* TenantChip::buildMenu() {
    auto* menu = new QMenu(this);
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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popUnder(menu, this, false);
}

// ---- AccountMenu ----

AccountMenu::AccountMenu(AppState& state, std::function<void()> showProfile, QWidget* parent)
    : QWidget(parent), m_state(state), m_showProfile(std::move(showProfile)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_button = new HeaderChip(std::nullopt, QStringLiteral("Profile"), 120, this);
    setPlainToolTip(m_button, QStringLiteral("Account"));
    m_button->setAccessibleName(QStringLiteral("Account"));
    connect(m_button, &QAbstractButton::clicked, this, &AccountMenu::_open);
    row->addWidget(m_button);
    m_logout = new OrvuButton(
        QStringLiteral("Logout"), [this] { choose(QStringLiteral("logout")); },
        {.icon = MaterialIcon::logout, .tone = ButtonTone::gold}, this);
    row->addWidget(m_logout);
}

void AccountMenu::setCompact(bool compact) {
    if (compact)
        m_button->setContent(MaterialIcon::accountCircle, QString(), false);
    else
        m_button->setContent(std::nullopt, QStringLiteral("Profile"), true);
    m_logout->setVisible(!compact);
}

QMenu* AccountMenu::buildMenu() {
    const SessionState& s = m_state.session().state();
    const Session* session = s.session.get();
    auto* menu = new QMenu(this);
    quint32 OrvuColors::*const ink = &OrvuColors::textSecondary;

    // Who is signed in, where.
    auto* who = new QWidget;
    auto* whoLayout = new QVBoxLayout(who);
    whoLayout->setContentsMargins(16, 8, 16, 8);
    whoLayout->setSpacing(2);
    auto* name =
        new ElidedLabel(session ? session->displayName() : QString(), &OrvuColors::textPrimary, 14, QFont::Bold, who);
    name->setMaximumWidth(320);
    whoLayout->addWidget(name);
    const QString where = session ? session->bootstrap.email + QStringLiteral(" · ") + session->server : QString();
    auto* whereLabel = new ElidedLabel(where, &OrvuColors::textSecondary, 12, QFont::Normal, who);
    whereLabel->setMaximumWidth(320);
    whoLayout->addWidget(whereLabel);
    addInfo(menu, who);

    menu->addAction(glyphIcon(MaterialIcon::person, ink), QStringLiteral("Profile settings"))
        ->setData(QStringLiteral("profile"));
    menu->addSeparator();

    if (session && session->bootstrap.tenants.size() > 1) {
        addInfo(menu, heading(QStringLiteral("Switch tenant")));
        // Switching the tenant under a running upload would send the rest of the file to the other tenant.
        const bool locked = m_state.dashboard().state().uploading || m_state.dashboard().isRunning() || s.busy;
        addTenants(menu, session->bootstrap, QStringLiteral("tenant:"), !locked);
        menu->addSeparator();
    }

    if (s.profiles.size() > 1) {
        addInfo(menu, heading(QStringLiteral("Switch profile")));
        for (const Profile& profile : s.profiles) {
            if (session && session->profileId == profile.id)
                continue;
            const QString label =
                (profile.displayName && !profile.displayName->isEmpty() ? *profile.displayName : profile.email) +
                QStringLiteral(" · ") + profile.server;
            QAction* entry = menu->addAction(glyphIcon(MaterialIcon::accountCircle, ink), menuText(label));
            entry->setData(QStringLiteral("switch:") + profile.id);
            entry->setEnabled(!s.busy);
        }
    }
    menu->addAction(glyphIcon(MaterialIcon::add, ink), QStringLiteral("Add profile"))->setData(QStringLiteral("add"));
    menu->addSeparator();
    menu->addAction(glyphIcon(MaterialIcon::powerSettings, ink), QStringLiteral("Quit"))
        ->setData(QStringLiteral("quit"));
    menu->addAction(glyphIcon(MaterialIcon::logout, ink), QStringLiteral("Logout"))->setData(QStringLiteral("logout"));

    connect(menu, &QMenu::triggered, this, [this](QAction* action) { choose(action->data().toString()); });
    return menu;
}

void AccountMenu::choose(const QString& value) {
    SessionNotifier& session = m_state.session();
    if (value == QStringLiteral("profile")) {
        if (m_showProfile)
            m_showProfile();
    } else if (value.startsWith(QStringLiteral("tenant:"))) {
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

void AccountMenu::_open() {
    QMenu* menu = buildMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    popUnder(menu, m_button, true);
}

// ---- HeaderBar ----

HeaderBar::HeaderBar(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setFixedHeight(72);
    // Its own floor, not that of the full form's contents: below 700 the compact form takes over.
    setMinimumWidth(320);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 20, 12);
    row->setSpacing(16);
    m_logo = new BrandLogo(state.branding(), 44, this);
    row->addWidget(m_logo);
    row->addWidget(new Separator(this));
    m_title = new ElidedLabel(QString(), &OrvuColors::headerText, 22, QFont::DemiBold, this);
    row->addWidget(m_title, 1);

    m_tenant = new TenantChip(state, this);
    row->addWidget(m_tenant);

    m_user = new QWidget(this);
    auto* user = new QHBoxLayout(m_user);
    user->setContentsMargins(0, 0, 0, 0);
    user->setSpacing(0);
    user->addWidget(
        new OrvuLabel(QStringLiteral("Logged in as: "), &OrvuColors::headerText, 14, QFont::Normal, m_user));
    m_userName = new ElidedLabel(QString(), &OrvuColors::headerText, 14, QFont::Bold, m_user);
    m_userName->setMaximumWidth(220);
    m_userName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    user->addWidget(m_userName);
    row->addWidget(m_user);

    m_switch = new ThemeSwitch(state.themeMode(), this);
    row->addWidget(m_switch);
    m_account = new AccountMenu(
        state, [this] { showProfile(); }, this);
    row->addWidget(m_account);

    connect(&state.branding(), &BrandingNotifier::changed, this, &HeaderBar::_update);
    connect(&state.session(), &SessionNotifier::stateChanged, this, &HeaderBar::_update);
    connect(&state.dashboard(), &DashboardController::stateChanged, this, [this](const DashboardState& dashboard) {
        if (dashboard.uploading != m_uploading)
            _update();
    });
    _update();
}

QString HeaderBar::titleText() const {
    return m_title->text();
}

QString HeaderBar::loggedInText() const {
    if (m_user->isHidden())
        return {};
    return QStringLiteral("Logged in as: ") + m_userName->text();
}

OrvuButton* HeaderBar::logoutButton() const {
    return m_account->logoutButton();
}

void HeaderBar::showProfile() {
    // A child of the header: a lost session that replaces the dashboard takes the dialog with it.
    auto* dialog = new ProfileDialog(m_state, this);
    dialog->open();
}

void HeaderBar::_update() {
    QString title = m_state.branding().state().dashboardTitle;
    const QString generic = QStringLiteral("File Upload ");
    const qsizetype at = title.indexOf(generic);
    if (m_compact && at >= 0)
        title.remove(at, generic.size());
    m_title->setText(title);
    m_title->setFont(orvuFont(m_compact ? 17 : 22, QFont::DemiBold));

    const SessionState& s = m_state.session().state();
    const Session* session = s.session.get();
    m_uploading = m_state.dashboard().state().uploading;
    m_tenant->follow(session, m_uploading, s.busy);
    m_tenant->setVisible(!m_compact && session && session->bootstrap.tenants.size() > 1);
    if (session)
        m_userName->setText(session->displayName());
    m_user->setVisible(!m_compact && session);
    m_account->setCompact(m_compact);
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    if (compact != m_compact) {
        m_compact = compact;
        _update();
    }
}

void HeaderBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).headerBg));
}

// ---- free functions ----

QCoro::Task<> switchTenantWithFeedback(QWidget* context, SessionNotifier& session, QString tenantId) {
    // Found first: a lost session replaces the screen while the switch runs.
    const QPointer<SnackBar> notices = SnackBar::of(context);
    std::optional<QString> message;
    try {
        message = co_await session.switchTenant(tenantId);
    } catch (const std::exception& e) {
        message = QStringLiteral("Could not switch tenant: ") + QString::fromUtf8(e.what());
    }
    if (message && notices)
        notices->showNotice(*message);
}

QCoro::Task<> quitProgram(QWidget* context, DashboardController& dashboard) {
    const QPointer<QWidget> window = context->window();
    if (dashboard.isRunning()) {
        // Nothing new starts while the running job is saved paused, so that it resumes after the next start.
        if (window)
            window->setEnabled(false);
        co_await dashboard.stopUploadWithin(AppExit::saveBound);
    }
    // A window that refuses to close does not keep the program alive.
    if (window)
        window->close();
    AppExit::exit();
}

} // namespace loftbay
