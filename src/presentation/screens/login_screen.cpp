/*
 * Builds the sign-in form once, in the constructor, and afterwards only updates the widgets it
 * made. Two signals drive it: branding changes rewrite the name, title and footer, and session
 * changes go through _follow, which locks the fields while the controller is busy. Enter in the
 * password field and the Sign In button both lead to _submit, which clears the old error and
 * starts the _signIn coroutine. A refusal or failure comes back as text and lands in the error
 * box.
 */
#include "presentation/screens/login_screen.h"

#include "infrastructure/api/session_manager.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/material_icon.h"
#include "theme/orvu_theme.h"
#include "util/alive_guard.h"
#include "util/task.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace loftbay {

namespace {

// The chosen server on a quiet strip, with "Change" at its end.
class ServerStrip : public QFrame {
public:
    explicit ServerStrip(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Colours are looked up at each paint, so a repaint is enough to pick up a changed theme.
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(argb(c.bgPrimary));
        p.drawRoundedRect(rect(), 10, 10);
    }
};

} // namespace

// The state is kept by reference and used by the click handlers, so it must outlive the screen.
LoginScreen::LoginScreen(AppState& state, QWidget* parent) : AuthFrame(state.themeMode(), parent), m_state(state) {
    const SessionState& session = state.session().state();
    QVBoxLayout* card = cardLayout();

    m_logo = new BrandLogo(state.branding(), 84, this);
    card->addWidget(m_logo, 0, Qt::AlignHCenter);
    card->addSpacing(14);
    m_appName = new OrvuLabel(QString(), &OrvuColors::textPrimary, 26, QFont::Bold, this);
    m_appName->setAlignment(Qt::AlignCenter);
    m_appName->setWordWrap(true);
    card->addWidget(m_appName);
    card->addSpacing(4);
    m_title = new OrvuLabel(QString(), &OrvuColors::textSecondary, 15, QFont::Normal, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    card->addWidget(m_title);
    card->addSpacing(22);

    auto* strip = new ServerStrip(this);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(12, 4, 4, 4);
    stripRow->setSpacing(8);
    stripRow->addWidget(iconLabel(MaterialIcon::dns, &OrvuColors::textSecondary, 18, strip));
    // Nothing after the constructor writes this label, so the strip keeps the server that was
    // pending when the screen was built.
    m_server = new ElidedLabel(session.pendingServer.value_or(QString()), &OrvuColors::textPrimary, 13.5, QFont::Medium,
                               strip);
    stripRow->addWidget(m_server, 1);
    m_change = new LinkButton(tr("Change"), 12.5, strip);
    connect(m_change, &QAbstractButton::clicked, this, [this] { m_state.session().backToServer(); });
    stripRow->addWidget(m_change);
    card->addWidget(strip);
    card->addSpacing(20);

    card->addWidget(new OrvuLabel(tr("Email"), &OrvuColors::textSecondary, 13, QFont::DemiBold, this));
    card->addSpacing(6);
    m_email = new InputBox(MaterialIcon::mail, QString(), this);
    QLineEdit* email = m_email->edit();
    // Named as password managers look for them: the account's user name is its e-mail address.
    email->setObjectName(QStringLiteral("username"));
    email->setAccessibleName(tr("Email"));
    email->setPlaceholderText(tr("name@example.com"));
    email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // The prefilled address also decides where the keyboard starts: showEvent goes to the password
    // when this field has text.
    email->setText(session.pendingEmail.value_or(QString()));
    card->addWidget(m_email);
    card->addSpacing(14);

    card->addWidget(new OrvuLabel(tr("Password"), &OrvuColors::textSecondary, 13, QFont::DemiBold, this));
    card->addSpacing(6);
    m_password = new InputBox(MaterialIcon::lock, QString(), this);
    QLineEdit* password = m_password->edit();
    password->setObjectName(QStringLiteral("password"));
    password->setAccessibleName(tr("Password"));
    m_eye = new IconButton(MaterialIcon::visibility, &OrvuColors::textSecondary, tr("Show password"), this);
    // Tab focus only: a mouse click on the eye leaves the cursor in the password field, while the
    // keyboard can still reach the button.
    m_eye->setFocusPolicy(Qt::TabFocus);
    connect(m_eye, &QAbstractButton::clicked, this, [this] { _setShowPassword(!m_showPassword); });
    m_password->addTrailing(m_eye);
    // Gives the echo mode, input hints, icon and tooltip their starting values in one call. It
    // uses m_eye, so it has to come after the button is made.
    _setShowPassword(false);
    card->addWidget(m_password);
    card->addSpacing(12);

    // Enter in the e-mail field moves on to the password; Enter in the password signs in.
    connect(email, &QLineEdit::returnPressed, this, [this] { m_password->edit()->setFocus(Qt::TabFocusReason); });
    connect(password, &QLineEdit::returnPressed, this, &LoginScreen::_submit);
    setTabOrder(email, password);
    setTabOrder(password, m_eye);

    auto* info = new QHBoxLayout;
    info->setSpacing(8);
    info->addWidget(iconLabel(MaterialIcon::info, &OrvuColors::textTertiary, 16, this), 0, Qt::AlignTop);
    auto* stay = new OrvuLabel(tr("You stay signed in on this device until you log out."), &OrvuColors::textSecondary,
                               12.5, QFont::Normal, this);
    stay->setWordWrap(true);
    info->addWidget(stay, 1);
    m_forgot = new LinkButton(tr("Forgot password?"), 12.5, this);
    // The portal's own pages handle password resets; open its address in the browser.
    connect(m_forgot, &QAbstractButton::clicked, this, [this] {
        // Read at the click, not when the screen is built. With no pending server the click does
        // nothing.
        const std::optional<QString> server = m_state.session().state().pendingServer;
        if (!server)
            return;
        // Qt does not support exceptions leaving a slot, so whatever parsing the server throws has
        // to end here.
        try {
            QDesktopServices::openUrl(SessionManager::parseServer(*server));
        } catch (const std::exception&) {
        }
    });
    info->addWidget(m_forgot, 0, Qt::AlignVCenter);
    card->addLayout(info);
    card->addSpacing(18);

    m_error = new ErrorBox(this, 14);
    // A notice already waiting in the session state shows from the start; later ones are appended
    // through addNotice.
    m_error->setMessage(session.notice);
    card->addWidget(m_error);

    m_signIn = new SubmitButton(tr("Sign In"), [this] { _submit(); }, this);
    card->addWidget(m_signIn);
    m_cancel = new LinkButton(tr("Cancel"), 13.5, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_state.session().cancelAdd(); });
    card->addSpacing(6);
    card->addWidget(m_cancel, 0, Qt::AlignHCenter);
    card->addSpacing(16);
    m_footer = new OrvuLabel(QString(), &OrvuColors::textTertiary, 12, QFont::Normal, this);
    m_footer->setAlignment(Qt::AlignCenter);
    m_footer->setWordWrap(true);
    card->addWidget(m_footer);

    // The signals report later changes only, so each slot is also called once by hand with the
    // current values. Both calls stand at the end because the slots use widgets made above, down
    // to the footer.
    connect(&state.branding(), &BrandingNotifier::changed, this, &LoginScreen::_showBranding);
    _showBranding(state.branding().state());
    connect(&state.session(), &SessionNotifier::stateChanged, this, &LoginScreen::_follow);
    _follow(session);
}

QLineEdit* LoginScreen::emailField() const {
    return m_email->edit();
}

QLineEdit* LoginScreen::passwordField() const {
    return m_password->edit();
}

QString LoginScreen::appNameText() const {
    return m_appName->text();
}

QString LoginScreen::titleText() const {
    return m_title->text();
}

QString LoginScreen::serverText() const {
    return m_server->text();
}

QString LoginScreen::footerText() const {
    return m_footer->text();
}

// Keeps what is already shown: "A" followed by "B" gives two lines, while an empty box shows just
// the new notice. The next _submit clears all of it.
void LoginScreen::addNotice(const QString& notice) {
    const std::optional<QString> shown = m_error->message();
    m_error->setMessage(shown ? *shown + QLatin1Char('\n') + notice : notice);
}

void LoginScreen::showEvent(QShowEvent* event) {
    AuthFrame::showEvent(event);
    // A widget gets a show event each time it is shown again, so the flag keeps later ones from
    // moving the focus away from where the user left it.
    if (!m_focused) {
        m_focused = true;
        QLineEdit* target = emailField()->text().isEmpty() ? emailField() : passwordField();
        target->setFocus(Qt::OtherFocusReason);
    }
}

// Keeps the flag, the echo mode, the hints and the button in step. The button names what the next
// click does, so a hidden password goes with "Show password".
void LoginScreen::_setShowPassword(bool shown) {
    m_showPassword = shown;
    QLineEdit* password = m_password->edit();
    password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    // Hidden text is never corrected, predicted or remembered by an input method.
    Qt::InputMethodHints hints = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    // The hints are rebuilt on each call, so showing the password drops these two instead of
    // keeping them from the call before.
    if (!shown)
        hints |= Qt::ImhHiddenText | Qt::ImhSensitiveData;
    password->setInputMethodHints(hints);
    m_eye->setGlyph(shown ? MaterialIcon::visibilityOff : MaterialIcon::visibility);
    const QString tip = shown ? tr("Hide password") : tr("Show password");
    m_eye->setToolTip(tip);
    m_eye->setAccessibleName(tip);
}

void LoginScreen::_showBranding(const Branding& branding) {
    m_appName->setText(branding.appName);
    m_title->setText(branding.loginTitle);
    // The host only picks which footer is used; the text put into the longer one is the app name.
    m_footer->setText(branding.host.isEmpty() ? QStringLiteral("Loftbay")
                                              : tr("%1 · powered by Loftbay").arg(branding.appName));
}

// Runs on each session change. The "Forgot password?" link is left out of the lock and works while
// the controller is busy.
void LoginScreen::_follow(const SessionState& state) {
    const bool busy = state.busy;
    m_email->setEnabled(!busy);
    m_password->setEnabled(!busy);
    m_eye->setEnabled(!busy);
    m_change->setEnabled(!busy);
    m_signIn->setBusy(busy);
    // Cancel calls cancelAdd, so it shows only while a session already exists beside the sign-in
    // in progress.
    m_cancel->setVisible(state.session != nullptr);
    m_cancel->setEnabled(!busy);
}

// Shared by Enter and the button. A second call while the controller is busy is dropped before it
// can clear the error box.
void LoginScreen::_submit() {
    if (m_state.session().state().busy)
        return;
    m_error->setMessage(std::nullopt);
    // Spaces around the address are dropped, but the password goes exactly as typed, since a space
    // can be part of it.
    detach(_signIn(emailField()->text().trimmed(), passwordField()->text()), "signing in");
}

// Both strings are taken by value: the coroutine can be suspended after _submit has returned, when
// references to its temporaries would dangle.
QCoro::Task<> LoginScreen::_signIn(QString email, QString password) {
    // Made before the wait, because the screen can be destroyed during it. Members are touched
    // again only once the guard has been checked.
    const AliveGuard alive(this);
    std::optional<QString> message;
    try {
        // A returned text and a caught exception end up in the same variable. No value means there
        // is nothing to report, and the box stays cleared.
        message = co_await m_state.session().signIn(email, password);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (alive && message)
        m_error->setMessage(message);
}

} // namespace loftbay
