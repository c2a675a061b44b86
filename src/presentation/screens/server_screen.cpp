/*
 * Builds the screen where the user names a server or picks a saved profile, and turns its buttons
 * into session controller operations. The constructor lays out the widgets, subscribes to
 * stateChanged and applies the current state once. From then on the busy look, the cancel button
 * and the profile rows follow the session state, while failures come back through the coroutines
 * and land in the shared error box. The screen may be destroyed during an await, so the coroutines
 * test an AliveGuard before touching it again.
 */
#include "presentation/screens/server_screen.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/generic_mark.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"
#include "util/alive_guard.h"
#include "util/task.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace loftbay {

namespace {

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

} // namespace

// ---- ProfileRow ----

ProfileRow::ProfileRow(const Profile& profile, bool busy, std::function<void()> onOpen, std::function<void()> onRemove,
                       QWidget* parent)
    : QFrame(parent), m_profile(profile) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(MaterialIcon::accountCircle, &OrvuColors::textSecondary, 30, this));

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    // A missing or empty display name falls back to the e-mail, which then appears in both lines.
    const QString name = profile.displayName && !profile.displayName->isEmpty() ? *profile.displayName : profile.email;
    text->addWidget(new ElidedLabel(name, &OrvuColors::textPrimary, 14, QFont::DemiBold, this));
    text->addWidget(new ElidedLabel(profile.email + QStringLiteral(" · ") + profile.server, &OrvuColors::textSecondary,
                                    12, QFont::Normal, this));
    row->addLayout(text, 1);

    m_open = new OrvuButton(tr("Open"), std::move(onOpen), {.small = true}, this);
    row->addWidget(m_open);
    m_remove = new IconButton(MaterialIcon::deleteForever, &OrvuColors::danger, tr("Remove profile"), this);
    connect(m_remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] { onRemove(); });
    row->addWidget(m_remove);
    setBusy(busy);
}

void ProfileRow::setBusy(bool busy) {
    m_open->setEnabled(!busy);
    m_remove->setEnabled(!busy);
}

void ProfileRow::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(argb(c.border), 1));
    p.setBrush(argb(c.fileCardBg));
    // The 1-pixel pen is centred on the path, so the half-pixel inset keeps the border inside the
    // widget: at width 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- ServerScreen ----

ServerScreen::ServerScreen(AppState& state, QWidget* parent) : AuthFrame(state.themeMode(), parent), m_state(state) {
    const SessionState& session = state.session().state();
    QVBoxLayout* card = cardLayout();

    card->addWidget(new GenericMark(84, this), 0, Qt::AlignHCenter);
    card->addSpacing(14);
    auto* title = new OrvuLabel(QStringLiteral("Loftbay"), &OrvuColors::textPrimary, 26, QFont::Bold, this);
    title->setAlignment(Qt::AlignCenter);
    card->addWidget(title);
    card->addSpacing(4);
    auto* subtitle =
        new OrvuLabel(tr("Connect to your upload server"), &OrvuColors::textSecondary, 14.5, QFont::Normal, this);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    card->addWidget(subtitle);
    card->addSpacing(26);

    card->addWidget(new OrvuLabel(tr("Server"), &OrvuColors::textSecondary, 13, QFont::DemiBold, this));
    card->addSpacing(6);
    m_server = new InputBox(MaterialIcon::dns, QStringLiteral("https://"), this);
    QLineEdit* field = m_server->edit();
    field->setPlaceholderText(defaultServerHost);
    field->setAccessibleName(tr("Server"));
    field->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    // Where the user was going, else the last saved server, else the built-in host.
    QString initial = defaultServerHost;
    if (session.pendingServer)
        initial = *session.pendingServer;
    else if (!session.profiles.isEmpty())
        initial = session.profiles.last().server;
    field->setText(initial);
    connect(field, &QLineEdit::returnPressed, this, &ServerScreen::_next);
    card->addWidget(m_server);
    card->addSpacing(8);
    auto* help = new OrvuLabel(tr("The server's branding, colours and settings are downloaded after this step."),
                               &OrvuColors::textTertiary, 12.5, QFont::Normal, this);
    help->setWordWrap(true);
    card->addWidget(help);
    card->addSpacing(18);

    m_error = new ErrorBox(this, 14);
    // Picks up only a notice already present at construction; _follow does not read it, so later
    // ones must come through addNotice.
    m_error->setMessage(session.notice);
    card->addWidget(m_error);

    m_next = new SubmitButton(tr("Next"), [this] { _next(); }, this);
    card->addWidget(m_next);
    m_cancel = new LinkButton(tr("Cancel"), 13.5, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_state.session().cancelAdd(); });
    card->addSpacing(6);
    card->addWidget(m_cancel, 0, Qt::AlignHCenter);

    m_profilesSection = new QWidget(this);
    auto* section = new QVBoxLayout(m_profilesSection);
    section->setContentsMargins(0, 18, 0, 0);
    section->setSpacing(0);
    section->addWidget(divider(m_profilesSection));
    section->addSpacing(16);
    section->addWidget(new OrvuLabel(tr("Saved profiles"), &OrvuColors::textSecondary, 13, QFont::DemiBold, this));
    section->addSpacing(10);
    m_rowsLayout = new QVBoxLayout;
    m_rowsLayout->setSpacing(8);
    section->addLayout(m_rowsLayout);
    card->addWidget(m_profilesSection);

    connect(&state.session(), &SessionNotifier::stateChanged, this, &ServerScreen::_follow);
    // The signal reports later changes only, so the present state is applied by hand. This comes
    // last because _follow uses the buttons, the profiles section and its layout.
    _follow(session);
}

QLineEdit* ServerScreen::serverField() const {
    return m_server->edit();
}

// Appends rather than replaces: with "A" shown, adding "B" gives two lines, while an empty box
// just shows "B". The next connect or open clears them all.
void ServerScreen::addNotice(const QString& notice) {
    const std::optional<QString> shown = m_error->message();
    m_error->setMessage(shown ? *shown + QLatin1Char('\n') + notice : notice);
}

void ServerScreen::showEvent(QShowEvent* event) {
    AuthFrame::showEvent(event);
    // Show events come again, for instance when the window is restored, so focus moves only the
    // first time and later stays where the user left it.
    if (!m_focused) {
        m_focused = true;
        m_server->edit()->setFocus(Qt::OtherFocusReason);
    }
}

void ServerScreen::_follow(const SessionState& state) {
    const bool busy = state.busy;
    m_server->setEnabled(!busy);
    m_next->setBusy(busy);
    m_cancel->setVisible(state.session != nullptr);
    m_cancel->setEnabled(!busy);
    _showProfiles(state.profiles, busy);
}

// Rebuilds the rows only when the list differs from the one last shown. A state change that merely
// flips busy keeps the same row widgets and just enables or disables their buttons.
void ServerScreen::_showProfiles(const QList<Profile>& profiles, bool busy) {
    if (profiles != m_shownProfiles || m_rows.size() != profiles.size()) {
        // Rows may be in the middle of a click: they go on the next turn of the event loop.
        for (ProfileRow* row : std::as_const(m_rows)) {
            // Deletion is deferred, so the old row is hidden now to keep it from showing beside
            // its replacement.
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        for (const Profile& profile : profiles) {
            const QString id = profile.id;
            // The callbacks hold copies of the id and profile, because the list passed in may be
            // gone by the time of a click.
            auto* row = new ProfileRow(
                profile, busy, [this, id] { detach(_open(id), "opening a profile"); },
                [this, profile] { detach(_confirmRemove(profile), "removing a profile"); },
                m_profilesSection);
            m_rowsLayout->addWidget(row);
            m_rows.append(row);
        }
        m_shownProfiles = profiles;
    }
    for (ProfileRow* row : std::as_const(m_rows))
        row->setBusy(busy);
    m_profilesSection->setVisible(!profiles.isEmpty());
}

// Both the Return key and the button lead here, so the busy check covers either route.
void ServerScreen::_next() {
    if (m_state.session().state().busy)
        return;
    detach(_connect(m_server->edit()->text()), "connecting to a server");
}

// Takes the text by value so the coroutine frame owns it across the await. A message can arrive as
// the result or as an exception, and both end up in the error box; no message leaves it cleared.
QCoro::Task<> ServerScreen::_connect(QString text) {
    const AliveGuard alive(this);
    m_error->setMessage(std::nullopt);
    std::optional<QString> message;
    try {
        message = co_await m_state.session().connectServer(text);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    }
    if (alive && message)
        m_error->setMessage(message);
}

// Works like _connect, except that switchProfile reports failure only by throwing.
QCoro::Task<> ServerScreen::_open(QString id) {
    const AliveGuard alive(this);
    m_error->setMessage(std::nullopt);
    std::optional<QString> failure;
    try {
        co_await m_state.session().switchProfile(id);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (alive && failure)
        m_error->setMessage(failure);
}

QCoro::Task<> ServerScreen::_confirmRemove(Profile profile) {
    if (m_state.session().state().busy)
        co_return;
    const AliveGuard alive(this);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the e-mail is not
    // replaced by the server.
    const bool yes = co_await confirm(this, tr("Forget %1 on %2?").arg(profile.email, profile.server),
                                      tr("Remove profile"), tr("Remove"));
    // The prompt can outlast the screen, so alive is tested before _remove is called on it.
    if (!alive || !yes)
        co_return;
    co_await _remove(profile.id);
}

// Leaves the error box as it is unless the removal fails. The row is not touched here either: it
// goes when stateChanged brings a list without that profile.
QCoro::Task<> ServerScreen::_remove(QString id) {
    const AliveGuard alive(this);
    std::optional<QString> failure;
    try {
        co_await m_state.session().removeProfile(id);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (alive && failure)
        m_error->setMessage(failure);
}

} // namespace loftbay
