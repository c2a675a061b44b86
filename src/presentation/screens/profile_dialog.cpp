/*
 * Lets the signed-in user change the phone number and password, open the portal's support and
 * legal pages, and delete the account. _save and _deleteAccount are coroutines that share m_busy:
 * each returns at once while it is set, and reject refuses to close the dialog until it is
 * cleared. Because closing deletes the dialog, both check after the portal call that it still
 * exists and is visible before they touch its widgets. Outcomes go through _setError and _setInfo,
 * which also fit the height again.
 */
#include "presentation/screens/profile_dialog.h"

#include "domain/portal_api.h"
#include "domain/portal_errors.h"
#include "presentation/screens/auth_frame.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_dialog.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/text_button.h"
#include "theme/orvu_theme.h"
#include "util/alive_guard.h"
#include "util/task.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace loftbay {

// A function object that can be replaced, so a caller can receive the addresses without a browser
// starting. Its false result is what makes _open show an error. It must not be left empty, since
// calling an empty std::function throws.
std::function<bool(const QUrl&)> SystemBrowser::open = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

namespace {

// Used by the mask in resizeEvent and the fill in paintEvent. With two different radii the mask
// would cut into the border or leave unpainted corners.
constexpr double kRadius = 16;
// Translated when asked for, not when the program loads.
QString keepCurrentText() {
    return QCoreApplication::translate("ProfileDialog", "Leave blank to keep current");
}

QWidget* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

OrvuLabel* fieldLabel(const QString& text, QWidget* parent) {
    return new OrvuLabel(text, &OrvuColors::textSecondary, 13, QFont::DemiBold, parent);
}

// A flat button with an icon and its label in the danger colour: "Delete account".
class DangerTextButton : public QAbstractButton {
public:
    DangerTextButton(char16_t icon, const QString& text, QWidget* parent) : QAbstractButton(parent), m_icon(icon) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which the hover tint in
        // paintEvent relies on.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The first three numbers add up to 36, where paintEvent starts the label, and the last 12
        // is the right margin. A label 100 pixels wide gives 148 by 36. The font must stay the one
        // used for painting, or the text could be cut off.
        const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
        return {12 + 18 + 6 + metrics.horizontalAdvance(text()) + 12, 36};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        // On a dark theme the text and icon move 0.3 of the way to white, while the tint behind
        // them keeps the plain danger colour.
        const QColor ink = argb(OrvuThemeX::isDark(this) ? lerpArgb(c.danger, 0xFFFFFFFF, 0.3) : c.danger);
        QPainter p(this);
        if (!isEnabled())
            p.setOpacity(OrvuButton::kDisabledOpacity);
        // Focus counts like hover, so the keyboard user sees where they are. Pressing deepens the
        // tint from 0.10 to 0.18, and a disabled button gets none.
        if (isEnabled() && (underMouse() || isDown() || hasFocus()))
            fillRounded(p, rect(), 8, argb(withOpacity(c.danger, isDown() ? 0.18 : 0.10)));
        p.setPen(ink);
        p.setFont(iconFont(18));
        // The icon is a character of the icon font, so it is drawn as text in its own 18-pixel
        // column.
        p.drawText(QRect(12, 0, 18, height()), Qt::AlignCenter, QString(QChar(m_icon)));
        p.setFont(orvuFont(13.5, QFont::DemiBold));
        p.drawText(rect().adjusted(36, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    char16_t m_icon;
};

InputBox* field(char16_t icon, QWidget* parent) {
    auto* box = new InputBox(icon, QString(), parent);
    box->edit()->setFont(orvuFont(14));
    return box;
}

} // namespace

ProfileDialog::ProfileDialog(AppState& state, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_state(state) {
    // The dialog frees itself once it closes, so it must be created with new, and code that waits
    // has to check that it is still there.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Profile settings"));
    setFixedWidth(kWidth);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 22, 0, 18);
    outer->setSpacing(0);
    auto* title = new OrvuLabel(tr("Profile settings"), &OrvuColors::textPrimary, 20, QFont::DemiBold, this);
    title->setContentsMargins(24, 0, 24, 12);
    outer->addWidget(title);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 4, 24, 4);
    column->setSpacing(0);

    // Holding the pointer keeps this session's data valid while the form is filled; it can be
    // null, and then the e-mail field stays empty.
    const std::shared_ptr<const Session> session = state.session().state().session;
    auto addField = [&](const QString& label, InputBox* box) {
        column->addWidget(fieldLabel(label, content));
        column->addSpacing(6);
        column->addWidget(box);
        column->addSpacing(14);
        // The visible label is a separate widget not tied to the field, so a screen reader needs
        // the name set here.
        box->edit()->setAccessibleName(label);
    };
    m_email = field(MaterialIcon::mail, content);
    m_email->edit()->setText(session ? session->bootstrap.email : QString());
    // For display only. _setBusy leaves this field out of its list, so it is not enabled again
    // after a save.
    m_email->setEnabled(false);
    addField(tr("Email"), m_email);

    m_phone = field(MaterialIcon::phone, content);
    // The current number is not filled in: a blank field is how _save knows to leave the value
    // alone.
    m_phone->edit()->setPlaceholderText(keepCurrentText());
    m_phone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    addField(tr("Phone (for SMS alerts)"), m_phone);

    m_password = field(MaterialIcon::lock, content);
    m_password->edit()->setPlaceholderText(keepCurrentText());
    m_password->edit()->setEchoMode(QLineEdit::Password);
    addField(tr("New password"), m_password);

    m_confirm = field(MaterialIcon::lock, content);
    m_confirm->edit()->setEchoMode(QLineEdit::Password);
    addField(tr("Confirm password"), m_confirm);
    // Enter in an editable field does the same as the Save button, and the busy check in _save
    // covers both.
    for (InputBox* box : {m_phone, m_password, m_confirm})
        connect(box->edit(), &QLineEdit::returnPressed, this, [this] { detach(_save(), "saving the profile"); });

    m_error = new ErrorBox(content, 10);
    column->addWidget(m_error);
    m_infoBox = new QWidget(content);
    auto* infoRow = new QHBoxLayout(m_infoBox);
    infoRow->setContentsMargins(0, 0, 0, 10);
    infoRow->setSpacing(8);
    infoRow->addWidget(iconLabel(MaterialIcon::checkCircle, &OrvuColors::success, 18, m_infoBox));
    m_info = new OrvuLabel(QString(), &OrvuColors::success, 13.5, QFont::DemiBold, m_infoBox);
    infoRow->addWidget(m_info, 1);
    m_infoBox->hide();
    column->addWidget(m_infoBox);

    column->addSpacing(4);
    column->addWidget(divider(content));
    column->addSpacing(8);
    auto* links = new QHBoxLayout;
    links->setSpacing(0);
    const QList<std::pair<QString, QString>> pages = {{tr("Support"), QStringLiteral("/support")},
                                                      {tr("Privacy Policy"), QStringLiteral("/privacy")},
                                                      {tr("Terms of Service"), QStringLiteral("/terms")}};
    for (const auto& [label, path] : pages) {
        auto* link = new LinkButton(label, 13, content);
        // The path is copied into the handler, because the list is gone by the time a link is
        // clicked.
        connect(link, &QAbstractButton::clicked, this, [this, path] { _open(path); });
        links->addWidget(link);
        m_links.append(link);
    }
    links->addStretch(1);
    column->addLayout(links);
    column->addSpacing(6);
    m_delete = new DangerTextButton(MaterialIcon::deleteForever, tr("Delete account"), content);
    connect(m_delete, &QAbstractButton::clicked, this, [this] { detach(_deleteAccount(), "deleting the account"); });
    column->addWidget(m_delete, 0, Qt::AlignLeft);
    column->addStretch(1);
    m_scroll->setWidget(content);
    // The fields sit on the dialog's own card (setWidget turns the filling on).
    content->setAutoFillBackground(false);
    // Only this middle part stretches and scrolls; the title above and the buttons below stay in
    // view when _fitHeight limits the dialog.
    outer->addWidget(m_scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(24, 14, 24, 0);
    actions->setSpacing(8);
    actions->addStretch(1);
    m_close = new TextButton(tr("Close"), this);
    connect(m_close, &QAbstractButton::clicked, this, &ProfileDialog::reject);
    actions->addWidget(m_close);
    m_save = new OrvuButton(
        tr("Save"), [this] { detach(_save(), "saving the profile"); }, {}, this);
    actions->addWidget(m_save);
    outer->addLayout(actions);
}

QLineEdit* ProfileDialog::emailField() const {
    return m_email->edit();
}
QLineEdit* ProfileDialog::phoneField() const {
    return m_phone->edit();
}
QLineEdit* ProfileDialog::passwordField() const {
    return m_password->edit();
}
QLineEdit* ProfileDialog::confirmField() const {
    return m_confirm->edit();
}

QUrl ProfileDialog::pageAddress(const QString& server, const QString& path) {
    // The server keeps its port: a portal on a port of its own serves its pages there too.
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    // setAuthority takes host and port in one string, such as "host:8443"; setHost would not
    // accept the port.
    url.setAuthority(server);
    url.setPath(path);
    return url;
}

// Escape, the Close button and closing the window all arrive here, as QDialog's close event calls
// reject on a visible dialog. While m_busy is set, even close() therefore leaves the dialog open.
void ProfileDialog::reject() {
    // A save or deletion in flight finishes with the dialog open, so that its outcome is seen.
    if (m_busy)
        return;
    QDialog::reject();
}

// Locks what could start a second operation or change the input of the running one. The page links
// stay usable.
void ProfileDialog::_setBusy(bool busy) {
    m_busy = busy;
    for (QWidget* w :
         {static_cast<QWidget*>(m_phone), static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_confirm),
          static_cast<QWidget*>(m_delete), static_cast<QWidget*>(m_close), static_cast<QWidget*>(m_save)})
        w->setEnabled(!busy);
}

void ProfileDialog::_setError(const std::optional<QString>& error) {
    m_errorText = error;
    m_error->setMessage(error);
    // A message changes the height of the content. Before the first show there is nothing to fit,
    // as showEvent does it then.
    if (isVisible())
        _fitHeight();
}

// No value hides the whole row, icon included, so it takes no space.
void ProfileDialog::_setInfo(const std::optional<QString>& info) {
    m_infoText = info;
    m_info->setText(info.value_or(QString()));
    m_infoBox->setVisible(info.has_value());
    if (isVisible())
        _fitHeight();
}

// Checks the input first, then sends only the values that were filled in. The first refusal wins:
// a password that is too short gets the length message even when the confirmation differs too. A
// filled confirmation beside a blank password counts as a mismatch.
QCoro::Task<> ProfileDialog::_save() {
    if (m_busy)
        co_return;
    // Passwords are taken exactly as typed; only the phone number is trimmed.
    const QString password = m_password->edit()->text();
    std::optional<QString> refusal;
    if (!password.isEmpty() && password.size() < kMinPassword)
        refusal = tr("Password must be at least 6 characters");
    else if (password != m_confirm->edit()->text())
        refusal = tr("Passwords do not match");
    const QString phone = m_phone->edit()->text().trimmed();
    if (!refusal && phone.isEmpty() && password.isEmpty())
        refusal = tr("Nothing to save");
    // These local copies keep the portal connection and the session alive through the waits, even
    // if the user is signed out meanwhile.
    const std::shared_ptr<PortalApi> api = m_state.portalApi();
    const std::shared_ptr<const Session> session = m_state.session().state().session;
    if (!refusal && (!api || !session))
        refusal = tr("Not signed in");
    if (refusal) {
        // Clears an earlier "Saved", so that it does not stand beside the new refusal.
        _setInfo(std::nullopt);
        _setError(refusal);
        co_return;
    }

    const AliveGuard alive(this);
    // Fetched before the wait because m_state is reached through the dialog, which may be gone
    // when the notifier is needed. The session copy serves the same purpose.
    SessionNotifier* notifier = &m_state.session();
    _setBusy(true);
    _setError(std::nullopt);
    _setInfo(std::nullopt);
    // Built before the wait: g++ 12 destroys temporaries of a conditional inside a co_await expression twice.
    const std::optional<QString> newPassword = password.isEmpty() ? std::nullopt : std::optional(password);
    const std::optional<QString> newPhone = phone.isEmpty() ? std::nullopt : std::optional(phone);
    std::optional<QString> failure;
    try {
        co_await api->updateProfile(newPassword, newPhone);
    } catch (const PortalError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // The portal has the new password now: the next automatic sign-in must use it, dialog open or not.
    if (!failure && !password.isEmpty() && session->profileId)
        co_await notifier->passwordChanged(*session->profileId, password);
    // The guard has to be tested first, since isVisible on a destroyed dialog is undefined
    // behaviour. Everything below touches widgets.
    if (!alive || !isVisible())
        co_return;
    if (failure) {
        _setError(failure);
    } else {
        _setInfo(tr("Saved"));
        // With the password fields emptied, another save does not send the same password again.
        // The phone number stays in its field and counts as input for the next save.
        m_password->edit()->clear();
        m_confirm->edit()->clear();
    }
    _setBusy(false);
}

// Gives the typed password, or no value when the user cancels or the prompt disappears. An empty
// string is different from no value: it means the user confirmed with the field blank.
QCoro::Task<std::optional<QString>> ProfileDialog::_askDeletion() {
    // A child of this dialog: when the session ends under it, the dashboard takes this dialog and the prompt
    // with it, and the answer is none.
    QPointer<OrvuDialog> dialog = new OrvuDialog(this, tr("Delete your account?"));
    auto* text = new OrvuLabel(tr("Your sign-in, devices and personal details are removed right away. "
                                  "Files you uploaded stay with your organisation. This cannot be undone."),
                               &OrvuColors::textSecondary, 14, QFont::Normal, dialog);
    text->setWordWrap(true);
    text->setFixedWidth(360);
    dialog->body()->addWidget(text);
    auto* box = new InputBox(MaterialIcon::lock, QString(), dialog);
    box->edit()->setEchoMode(QLineEdit::Password);
    box->edit()->setPlaceholderText(tr("Confirm your password"));
    box->edit()->setAccessibleName(tr("Confirm your password"));
    box->edit()->setFont(orvuFont(14));
    dialog->body()->addWidget(box);
    auto* cancel = new TextButton(tr("Cancel"), dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
    // A plain pointer is enough for the handler: the button belongs to the prompt and cannot be
    // clicked after it is gone.
    OrvuDialog* self = dialog;
    auto* confirm = new OrvuButton(
        tr("Delete my account"), [self] { self->accept(); }, {.tone = ButtonTone::danger}, dialog);
    dialog->actions()->addWidget(cancel);
    dialog->actions()->addWidget(confirm);
    box->edit()->setFocus();
    const std::optional<int> answer = co_await dialog->ask();
    // The field goes with the dialog; only the typed text is kept, and only when confirmed.
    std::optional<QString> password;
    // The field is a child of the prompt, so the pointer must be checked before the text is read.
    if (dialog && answer == QDialog::Accepted)
        password = box->edit()->text();
    // Deleted later, not at once, because the coroutine may be resumed from inside one of the
    // prompt's own signals.
    if (dialog)
        dialog->deleteLater();
    co_return password;
}

// Asks first and becomes busy only after the confirmation, so cancelling leaves the form and its
// messages as they were.
QCoro::Task<> ProfileDialog::_deleteAccount() {
    if (m_busy)
        co_return;
    const AliveGuard alive(this);
    const std::optional<QString> password = co_await _askDeletion();
    if (!password || !alive || !isVisible())
        co_return;
    // Fetched after the prompt, because the sign-in can end while the question is open.
    const std::shared_ptr<PortalApi> api = m_state.portalApi();
    if (!api) {
        _setError(tr("Not signed in"));
        co_return;
    }
    SessionNotifier* notifier = &m_state.session();
    _setBusy(true);
    _setError(std::nullopt);
    _setInfo(std::nullopt);
    std::optional<QString> failure;
    try {
        // An empty password goes as it is; the portal decides.
        co_await api->deleteAccount(*password);
    } catch (const PortalError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!alive || !isVisible())
        co_return;
    if (failure) {
        // The portal refused or could not be reached: the form is usable again and the user can
        // retry.
        _setBusy(false);
        _setError(failure);
        co_return;
    }
    // Must be cleared before close(), which ends in reject and would be turned away while busy.
    m_busy = false;
    close();
    // Closing may already have led to the dialog's deletion, so from here only the local notifier
    // is used and no member.
    co_await notifier->accountDeleted();
}

void ProfileDialog::_open(const QString& path) {
    const std::shared_ptr<const Session> session = m_state.session().state().session;
    const QUrl url = pageAddress(session ? session->server : QString(), path);
    // The message includes the full address, so the user can still open the page by hand.
    if (!SystemBrowser::open(url))
        _setError(tr("Could not open %1").arg(url.toString()));
}

void ProfileDialog::showEvent(QShowEvent* event) {
    // The height comes first, because the centring below uses it.
    _fitHeight();
    QDialog::showEvent(event);
    if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect area = host->geometry();
        // Half the dialog's size is taken off the window's centre: 400 by 500 over a centre at
        // (600, 450) lands at (400, 200).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    // The phone is the first field that can be edited, as the e-mail field is disabled.
    m_phone->edit()->setFocus(Qt::OtherFocusReason);
}

void ProfileDialog::_fitHeight() {
    // As tall as the content, but never taller than the window it sits over: then the fields scroll.
    QWidget* content = m_scroll->widget();
    // The height outside the scrolling part, 138 in all. The 22 and 18 are the outer margins and
    // 14 is the space above the buttons, so a change to those in the constructor has to be
    // repeated here.
    const int chrome = 22 + 18 + 40 + 14 + 36 + 8;
    const int wanted = content->sizeHint().height() + chrome;
    int limit = wanted;
    if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr)
        limit = std::max(240, host->height() - 40);
    // Content of 600 wants 738. Over a window 700 high the limit is 660, so the dialog gets 660
    // and the fields scroll. The limit does not drop below 240, and without a parent the wanted
    // height is used as it is.
    setFixedHeight(std::min(wanted, limit));
}

void ProfileDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The mask is tied to one size, so each resize, including those from _fitHeight, builds it
    // again. It cuts the corners of the frameless window, which paintEvent leaves unpainted.
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void ProfileDialog::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), kRadius, argb(c.bgSecondary), argb(c.border));
}

} // namespace loftbay
