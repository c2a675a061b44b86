#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QUrl>
#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QScrollArea;

namespace loftbay {

class AppState;
class ErrorBox;
class InputBox;
class OrvuButton;
class OrvuLabel;

// Opens an address in the system browser; false when the platform could not. Tests replace it.
struct SystemBrowser {
    static std::function<bool(const QUrl&)> open;
};

// The signed-in user's profile over the dashboard: the e-mail (shown only), a new phone number and a new
// password saved through the portal, the portal's support, privacy and terms pages, and deleting the account.
// Window-modal; created for each opening and deleted when it closes, so it forgets what was typed. While a save
// or a deletion runs, the inputs and buttons (but not the links) are disabled and it cannot be closed; results
// that arrive after it closed are dropped.
class ProfileDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 420;
    static constexpr int kMinPassword = 6;

    ProfileDialog(AppState& state, QWidget* parent);

    QLineEdit* emailField() const;
    QLineEdit* phoneField() const;
    QLineEdit* passwordField() const;
    QLineEdit* confirmField() const;
    std::optional<QString> error() const { return m_errorText; }
    std::optional<QString> info() const { return m_infoText; }
    bool isBusy() const { return m_busy; }
    OrvuButton* saveButton() const { return m_save; }
    QAbstractButton* closeButton() const { return m_close; }
    QAbstractButton* deleteButton() const { return m_delete; }
    // "Support", "Privacy Policy", "Terms of Service".
    QList<QAbstractButton*> linkButtons() const { return m_links; }

    // The address of one of the portal's pages: https, the server as the profile keeps it (host and port) and
    // the path.
    static QUrl pageAddress(const QString& server, const QString& path);

public Q_SLOTS:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> _save();
    QCoro::Task<> _deleteAccount();
    void _open(const QString& path);
    // Asks for the password before the account goes; none unless the user confirmed.
    QCoro::Task<std::optional<QString>> _askDeletion();
    void _setBusy(bool busy);
    void _setError(const std::optional<QString>& error);
    void _setInfo(const std::optional<QString>& info);
    void _fitHeight();

    AppState& m_state;
    QScrollArea* m_scroll;
    InputBox* m_email;
    InputBox* m_phone;
    InputBox* m_password;
    InputBox* m_confirm;
    ErrorBox* m_error;
    QWidget* m_infoBox;
    OrvuLabel* m_info;
    QList<QAbstractButton*> m_links;
    QAbstractButton* m_delete;
    QAbstractButton* m_close;
    OrvuButton* m_save;
    std::optional<QString> m_errorText;
    std::optional<QString> m_infoText;
    bool m_busy = false;
};

} // namespace loftbay
