#pragma once

#include "presentation/screens/auth_frame.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/orvu_label.h"

#include <QCoroTask>
#include <optional>

class QLineEdit;

namespace loftbay {

class AppState;
class BrandLogo;
struct Branding;
struct SessionState;

// The sign-in screen for the chosen server, in that portal's branding: e-mail and password. Every action is an
// operation of the session controller; the screen only shows what comes back.
class LoginScreen : public AuthFrame {
    Q_OBJECT
public:
    explicit LoginScreen(AppState& state, QWidget* parent = nullptr);

    // Adds a line to the error box (a notice that arrives while the screen is shown).
    void addNotice(const QString& notice);

    QLineEdit* emailField() const;
    QLineEdit* passwordField() const;
    IconButton* showPasswordButton() const { return m_eye; }
    bool showsPassword() const { return m_showPassword; }
    SubmitButton* signInButton() const { return m_signIn; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    QAbstractButton* changeButton() const { return m_change; }
    QAbstractButton* forgotButton() const { return m_forgot; }
    ErrorBox* errorBox() const { return m_error; }
    QString appNameText() const;
    QString titleText() const;
    QString serverText() const;
    QString footerText() const;
    BrandLogo* logo() const { return m_logo; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _submit();
    QCoro::Task<> _signIn(QString email, QString password);
    void _follow(const SessionState& state);
    void _showBranding(const Branding& branding);
    void _setShowPassword(bool shown);

    AppState& m_state;
    BrandLogo* m_logo;
    OrvuLabel* m_appName;
    OrvuLabel* m_title;
    ElidedLabel* m_server;
    LinkButton* m_change;
    InputBox* m_email;
    InputBox* m_password;
    IconButton* m_eye;
    LinkButton* m_forgot;
    ErrorBox* m_error;
    SubmitButton* m_signIn;
    LinkButton* m_cancel;
    OrvuLabel* m_footer;
    bool m_showPassword = false;
    bool m_focused = false;
};

} // namespace loftbay
