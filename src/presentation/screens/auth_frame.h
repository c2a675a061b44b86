#pragma once

#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace loftbay {

class BusyIndicator;
class ThemeModeNotifier;
class ThemeSwitch;

// What the server and sign-in screens share: a 220-pixel band in the header colour over the page background,
// the light/dark switch in the top right corner, and a card at most 440 pixels wide in the middle of a
// scrollable area. The screen fills the card through cardLayout().
class AuthFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBandHeight = 220;
    static constexpr int kCardMaxWidth = 440;

    AuthFrame(ThemeModeNotifier& mode, QWidget* parent = nullptr);

    QVBoxLayout* cardLayout() const { return m_cardLayout; }
    QWidget* card() const { return m_card; }
    ThemeSwitch* themeSwitch() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* m_card;
    QVBoxLayout* m_cardLayout;
    ThemeSwitch* m_switch;
};

// A message on a light tint of the error colour, bordered with it, after an error icon. Hidden without one;
// `gapBelow` pixels of space under the box come and go with it.
class ErrorBox : public QFrame {
    Q_OBJECT
public:
    explicit ErrorBox(QWidget* parent = nullptr, int gapBelow = 0);

    void setMessage(const std::optional<QString>& message);
    std::optional<QString> message() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _recolor();
    OrvuLabel* m_icon;
    OrvuLabel* m_text;
    int m_gap;
    std::optional<QString> m_message;
};

// A text field in a rounded box with a leading icon and an optional fixed prefix; more views (an eye button)
// can follow the text. The box shows the focus outline while its field has the focus.
class InputBox : public QFrame {
    Q_OBJECT
public:
    InputBox(char16_t icon, const QString& prefix, QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    void addTrailing(QWidget* view);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLineEdit* m_edit;
    QList<OrvuLabel*> m_decor;
};

// The card's primary button: 42 pixels high, spanning the card; while busy it is disabled and shows a small
// white progress indicator instead of its label.
class SubmitButton : public OrvuButton {
    Q_OBJECT
public:
    SubmitButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);

    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    BusyIndicator* indicator() const { return m_indicator; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_label;
    bool m_busy = false;
    BusyIndicator* m_indicator;
};

// A borderless button whose text is drawn in the link colour ("Cancel", "Change", "Forgot password?").
class LinkButton : public QAbstractButton {
    Q_OBJECT
public:
    LinkButton(const QString& text, double pixelSize, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_pixelSize;
};

} // namespace loftbay
