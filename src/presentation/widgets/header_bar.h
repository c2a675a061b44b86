#pragma once

#include <QWidget>

namespace loftbay {

class AppState;
class BrandLogo;
class ElidedLabel;
class OrvuButton;
class OrvuLabel;
class ThemeSwitch;
struct SessionState;

// The bar across the top of the signed-in screen: the portal's logo and dashboard title, who is signed in,
// the light/dark switch and "Logout". Below 700 pixels of width it is compact: a shorter title and no
// "Logged in as".
class HeaderBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCompactBelow = 700;

    explicit HeaderBar(AppState& state, QWidget* parent = nullptr);

    bool isCompact() const { return m_compact; }
    QString titleText() const;
    QString loggedInText() const; // empty when it is not shown
    OrvuButton* logoutButton() const { return m_logout; }
    ThemeSwitch* themeSwitch() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _update();

    AppState& m_state;
    BrandLogo* m_logo;
    ElidedLabel* m_title;
    QWidget* m_user;
    OrvuLabel* m_userLabel;
    ThemeSwitch* m_switch;
    OrvuButton* m_logout;
    bool m_compact = false;
};

} // namespace loftbay
