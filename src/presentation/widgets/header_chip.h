#pragma once

#include <QAbstractButton>
#include <QSize>
#include <QWidget>
#include <optional>

namespace loftbay {

// A rounded, white-tinted box on the header colour: an optional icon, a text cut to `maxTextWidth` and a
// down-arrow. Without `boxed` only the icon is drawn. Drawn at 60 % opacity while disabled. It opens a menu:
// the menu is made a child of the chip, and assistive technology finds it, while open, under the chip.
class HeaderChip : public QAbstractButton {
    Q_OBJECT
public:
    HeaderChip(std::optional<char16_t> icon, const QString& text, int maxTextWidth, QWidget* parent = nullptr);

    void setContent(std::optional<char16_t> icon, const QString& text, bool boxed);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<char16_t> m_icon;
    int m_maxTextWidth;
    bool m_boxed = true;
};

} // namespace loftbay
