#include "presentation/widgets/header_bar.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/common.h"
#include "presentation/widgets/theme_switch.h"
#include "theme/orvu_theme.h"
#include "util/task.h"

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
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(24, 12, 20, 12);
    row->setSpacing(16);
    m_logo = new BrandLogo(state.branding(), 44, this);
    row->addWidget(m_logo);
    row->addWidget(new Separator(this));
    m_title = new ElidedLabel(QString(), &OrvuColors::headerText, 22, QFont::DemiBold, this);
    row->addWidget(m_title, 1);

    m_user = new QWidget(this);
    auto* user = new QHBoxLayout(m_user);
    user->setContentsMargins(0, 0, 0, 0);
    user->setSpacing(0);
    m_userLabel = new OrvuLabel(QString(), &OrvuColors::headerText, 14, QFont::Normal, m_user);
    m_userLabel->setTextFormat(Qt::RichText);
    user->addWidget(m_userLabel);
    row->addWidget(m_user);
    row->addSpacing(8);

    m_switch = new ThemeSwitch(state.themeMode(), this);
    row->addWidget(m_switch);
    row->addSpacing(4);
    m_logout = new OrvuButton(
        QStringLiteral("Logout"),
        [this] { detach(m_state.session().signOut(), "signing out"); },
        {.icon = MaterialIcon::logout, .tone = ButtonTone::gold}, this);
    row->addWidget(m_logout);

    connect(&state.branding(), &BrandingNotifier::changed, this, &HeaderBar::_update);
    connect(&state.session(), &SessionNotifier::stateChanged, this, &HeaderBar::_update);
    _update();
}

QString HeaderBar::titleText() const {
    return m_title->text();
}

QString HeaderBar::loggedInText() const {
    if (m_user->isHidden())
        return {};
    const SessionState& s = m_state.session().state();
    return s.session ? QStringLiteral("Logged in as: ") + s.session->displayName() : QString();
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
    if (s.session) {
        m_userLabel->setText(QStringLiteral("Logged in as: <b>%1</b>").arg(s.session->displayName().toHtmlEscaped()));
    }
    m_user->setVisible(!m_compact && s.session);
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

} // namespace loftbay
