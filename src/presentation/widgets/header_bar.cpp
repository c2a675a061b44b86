/*
 * Lays out one row of header widgets and keeps them in step with the app state. The constructor
 * builds each widget once, and `_update` then refills them from the branding, session and
 * dashboard state whenever one of those signals a change. `resizeEvent` feeds the same path: it
 * sets `m_compact` from the width and calls `_update`, which is where texts and visibility are
 * decided. The separator and the background look up their theme colours at each paint.
 */
#include "presentation/widgets/header_bar.h"

#include "presentation/screens/profile_dialog.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/account_menu.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/tenant_chip.h"
#include "presentation/widgets/theme_switch.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>

namespace loftbay {

namespace {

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

} // namespace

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
    // The title alone has a stretch factor, so it takes the spare width and keeps everything after
    // it at the right edge.
    row->addWidget(m_title, 1);

    m_tenant = new TenantChip(state, this);
    row->addWidget(m_tenant);

    m_user = new QWidget(this);
    auto* user = new QHBoxLayout(m_user);
    user->setContentsMargins(0, 0, 0, 0);
    user->setSpacing(0);
    user->addWidget(new OrvuLabel(tr("Logged in as: "), &OrvuColors::headerText, 14, QFont::Normal, m_user));
    m_userName = new ElidedLabel(QString(), &OrvuColors::headerText, 14, QFont::Bold, m_user);
    // A long name is cut at 220 pixels instead of taking the room of the title.
    m_userName->setMaximumWidth(220);
    m_userName->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    user->addWidget(m_userName);
    row->addWidget(m_user);

    m_switch = new ThemeSwitch(state.themeMode(), this);
    row->addWidget(m_switch);
    m_account = new AccountMenu(
        state, [this] { showProfile(); }, this);
    row->addWidget(m_account);

    // All three sources lead to the same full refresh, so the order in which they fire does not
    // matter. With `this` as the context, the connections end with the header.
    connect(&state.branding(), &BrandingNotifier::changed, this, &HeaderBar::_update);
    connect(&state.session(), &SessionNotifier::stateChanged, this, &HeaderBar::_update);
    connect(&state.dashboard().uploads(), &UploadQueue::uploadingChanged, this, &HeaderBar::_update);
    // The labels were created with empty texts; this first call fills them, and needs every widget
    // above to exist.
    _update();
}

QString HeaderBar::titleText() const {
    return m_title->text();
}

QString HeaderBar::loggedInText() const {
    // isHidden() tells whether the widget itself was hidden, so the answer is also right before
    // the window is first shown, when isVisible() would still be false.
    if (m_user->isHidden())
        return {};
    return tr("Logged in as: ") + m_userName->text();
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
    // Cuts only the first match, with its trailing space: "Acme File Upload Portal" matches at 5,
    // loses 12 characters and becomes "Acme Portal". A title that ends in "File Upload" has no
    // such space and stays whole.
    if (m_compact && at >= 0)
        title.remove(at, generic.size());
    m_title->setText(title);
    m_title->setFont(orvuFont(m_compact ? 17 : 22, QFont::DemiBold));

    const SessionState& s = m_state.session().state();
    const Session* session = s.session.get();
    m_uploading = m_state.dashboard().state().uploading;
    m_tenant->follow(session, m_uploading, s.busy);
    // With one tenant there is nothing to switch to, so the chip needs at least two. The null test
    // on the session has to come before its bootstrap is read.
    m_tenant->setVisible(!m_compact && session && session->bootstrap.tenants.size() > 1);
    if (session)
        m_userName->setText(session->displayName());
    m_user->setVisible(!m_compact && session);
    m_account->setCompact(m_compact);
}

void HeaderBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    // Refreshes only when the width crosses the limit, not on each step of a resize: 699 is
    // compact, 700 is not.
    if (compact != m_compact) {
        m_compact = compact;
        _update();
    }
}

void HeaderBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).headerBg));
}

} // namespace loftbay
