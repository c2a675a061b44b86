#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QEnterEvent>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QPainter;

namespace loftbay {

enum class ButtonTone { primary, gold, success, danger, archive, neutral };

// How a painted button stands. Views that paint many buttons themselves (the file cards, the file list) pass
// what they know of the pointer and the focus; the button widgets pass their own state.
struct ButtonLook {
    bool enabled = true;
    bool hover = false;
    bool down = false;
    bool focus = false;
};

// The fill and label colour of a button tone in the theme `themed` is drawn in.
QColor toneFill(const QWidget* themed, ButtonTone tone);

QColor toneInk(const QWidget* themed, ButtonTone tone);

// An OrvuButton's face (small or normal) in `box`; a narrower padding than the button's own leaves more room
// for the label of a narrow painted button.
void paintButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label,
                     std::optional<char16_t> icon, ButtonTone tone, bool small, ButtonLook look,
                     std::optional<double> padding = std::nullopt);

// A flat filled button in one of the tones: optional icon, a gap and the label, centred. Disabled (drawn at
// 45 % opacity, no reaction) when it has no action.
class OrvuButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        std::optional<char16_t> icon{};
        ButtonTone tone = ButtonTone::primary;
        bool small = false;
        bool expand = false; // span the available width instead of the natural one
    };
    OrvuButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
    OrvuButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr)
        : OrvuButton(label, std::move(onPressed), Options{}, parent) {}

    void setOnPressed(std::function<void()> onPressed);
    ButtonTone tone() const { return m_options.tone; }
    // The tone's fill and its label colour in the theme in force.
    QColor background() const;
    QColor foreground() const;
    static constexpr double kDisabledOpacity = 0.45;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_onPressed;
    Options m_options;
    bool m_hover = false;
};

} // namespace loftbay
