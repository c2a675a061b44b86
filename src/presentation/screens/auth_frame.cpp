/*
 * Draws the frame and the small controls of the sign-in style screens in the theme's colours.
 * AuthFrame nests a scroll area, a content column and a CardSurface, whose layout the screen
 * fills, and keeps the theme switch outside that chain so that it does not scroll. The paint
 * methods look the theme colours up each time, so a repaint is enough to follow a theme change;
 * the colour of ErrorBox's icon sits in a palette and has to be renewed through changeEvent.
 */
#include "presentation/screens/auth_frame.h"

#include "presentation/widgets/busy_indicator.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/theme_switch.h"
#include "theme/orvu_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace loftbay {

namespace {

constexpr int kShadow = 14; // room around the card for its shadow
constexpr double kCardRadius = 16;
constexpr int kSwitchTop = 8;    // below the top of the window
constexpr int kSwitchRight = 16; // from the right edge

// The card with a soft shadow: a few widening translucent outlines under a rounded surface.
class CardSurface : public QWidget {
public:
    explicit CardSurface(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // 440 for the card plus 14 on either side makes 468. The height comes from the layout the
    // screen fills, and the fixed vertical policy holds the card to it.
    QSize sizeHint() const override { return {AuthFrame::kCardMaxWidth + 2 * kShadow, QWidget::sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The body sits 4 pixels above the middle of its room, with 10 above it and 18 below,
        // because the shadow falls downwards. The margins of AuthFrame's card layout count on this
        // shift.
        const QRectF body = QRectF(rect()).adjusted(kShadow, kShadow - 4, -kShadow, -kShadow - 4);
        const int strength = OrvuThemeX::isDark(this) ? 24 : 6;
        // Seven outlines from the widest (i = 14) to the narrowest (i = 2) lie over each other, so
        // the shadow thickens towards the card. In the dark theme the alpha runs from 24 * 2 / 14
        // = 3 up to 24 * 14 / 14 = 24.
        for (int i = kShadow; i > 0; i -= 2) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, strength * (kShadow - i + 2) / kShadow));
            p.drawRoundedRect(body.adjusted(-i, -i + 6, i, i + 6), kCardRadius + i, kCardRadius + i);
        }
        fillRounded(p, body, kCardRadius, argb(c.bgSecondary), argb(c.border));
    }
};

} // namespace

// ---- AuthFrame ----

AuthFrame::AuthFrame(ThemeModeNotifier& mode, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The band and the page behind the card are this frame's own painting; nothing in between fills.
    scroll->viewport()->setObjectName(QStringLiteral("authViewport"));
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; } #authViewport, #authContent { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("authContent"));
    content->setAutoFillBackground(false);
    // At the sides 16 - 14 leaves a margin of 2; with the shadow room inside the card widget, the
    // visible card keeps 16 pixels from the edge of a narrow window.
    auto* column = new QVBoxLayout(content);
    // The top margin keeps the card clear of the light/dark switch on narrow windows.
    column->setContentsMargins(16 - kShadow, 48, 16 - kShadow, 24);
    // Equal stretches above and below centre the card; in a window too low for it they shrink to
    // nothing and the area scrolls.
    column->addStretch(1);
    m_card = new CardSurface(content);
    column->addWidget(m_card, 0, Qt::AlignHCenter);
    column->addStretch(1);
    scroll->setWidget(content);

    m_cardLayout = new QVBoxLayout(m_card);
    // The 4 pixels taken off the top and added to the bottom follow the shift in
    // CardSurface::paintEvent: inside the visible card this gives 36 at the sides, 32 at the top
    // and 28 at the bottom.
    m_cardLayout->setContentsMargins(kShadow + 36, kShadow + 32 - 4, kShadow + 36, kShadow + 28 + 4);
    m_cardLayout->setSpacing(0);

    // The switch is in no layout: it lies over the scroll area as a direct child of the frame, and
    // resizeEvent gives it its place.
    m_switch = new ThemeSwitch(mode, this);
    m_switch->raise();
}

void AuthFrame::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    // Painted on the frame rather than on the content, so the band stays put while the card
    // scrolls over it.
    p.fillRect(rect(), argb(c.bgPrimary));
    p.fillRect(QRect(0, 0, width(), kBandHeight), argb(c.headerBg));
}

void AuthFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size = m_switch->sizeHint();
    m_switch->setGeometry(width() - kSwitchRight - size.width(), kSwitchTop, size.width(), size.height());
}

// ---- ErrorBox ----

ErrorBox::ErrorBox(QWidget* parent, int gapBelow)
    : QFrame(parent), m_icon(iconLabel(MaterialIcon::error, &OrvuColors::danger, 20, this)),
      m_text(new OrvuLabel(QString(), &OrvuColors::textPrimary, 13, QFont::Normal, this)), m_gap(gapBelow) {
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout(this);
    // The gap belongs to the widget itself and so vanishes with hide(); paintEvent leaves the same
    // m_gap unpainted at the bottom.
    row->setContentsMargins(12, 10, 12, 10 + m_gap);
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    row->addWidget(m_text, 1);
    setAccessibleName(tr("Error"));
    _recolor();
    hide();
}

void ErrorBox::setMessage(const std::optional<QString>& message) {
    // An empty string still counts as a message and shows the box; only nullopt hides it.
    m_message = message;
    m_text->setText(message.value_or(QString()));
    setVisible(message.has_value());
}

void ErrorBox::_recolor() {
    // The error colour of the dark theme is deep; lifted towards white it stays readable on a dark card.
    const OrvuColors& c = OrvuThemeX::orvu(this);
    const quint32 ink = OrvuThemeX::isDark(this) ? lerpArgb(c.danger, 0xFFFFFFFF, 0.45) : c.danger;
    QPalette palette = m_icon->palette();
    // Only the icon's palette is changed, not the box's own, so changeEvent does not set itself
    // off again.
    palette.setColor(QPalette::WindowText, argb(ink));
    m_icon->setPalette(palette);
}

void ErrorBox::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _recolor();
}

void ErrorBox::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    const bool dark = OrvuThemeX::isDark(this);
    QPainter p(this);
    const quint32 border = dark ? lerpArgb(c.danger, 0xFFFFFFFF, 0.2) : c.danger;
    fillRounded(p, rect().adjusted(0, 0, 0, -m_gap), 10, argb(withOpacity(c.danger, dark ? 0.22 : 0.08)),
                argb(withOpacity(border, 0.8)));
}

// ---- InputBox ----

InputBox::InputBox(char16_t icon, const QString& prefix, QWidget* parent)
    : QFrame(parent), m_edit(new QLineEdit(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 6, 0);
    row->setSpacing(8);
    auto* glyph = iconLabel(icon, &OrvuColors::textSecondary, 19, this);
    m_decor.append(glyph);
    row->addWidget(glyph);
    if (!prefix.isEmpty()) {
        auto* fixed = new OrvuLabel(prefix, &OrvuColors::textTertiary, 14.5, QFont::Normal, this);
        m_decor.append(fixed);
        row->addWidget(fixed);
        row->addSpacing(-8); // the prefix reads as part of the address
    }
    // The box draws the frame; the field itself is bare.
    m_edit->setFrame(false);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { border: none; background: transparent; padding: 0; }"));
    m_edit->setFont(orvuFont(14.5));
    // Focus events reach the field, not the box around it, yet the box draws the outline; the
    // filter lets it repaint on them.
    m_edit->installEventFilter(this);
    row->addWidget(m_edit, 1);
    setFocusProxy(m_edit);
}

void InputBox::addTrailing(QWidget* view) {
    // The cast holds because the constructor installs a QHBoxLayout. The view becomes the box's
    // child and stands after the field and any earlier trailing views.
    static_cast<QHBoxLayout*>(layout())->addWidget(view);
}

bool InputBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QFrame::eventFilter(watched, event);
}

void InputBox::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        update();
}

void InputBox::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    const bool focused = m_edit->hasFocus() && isEnabled();
    const QColor fill = isEnabled() ? argb(c.bgSecondary) : argb(lerpArgb(c.bgSecondary, c.bgPrimary, 0.6));
    if (focused)
        fillRounded(p, rect(), 10, fill, argb(c.primary), 2.0);
    else
        fillRounded(p, rect(), 10, fill, argb(c.border), 1.0);
}

// ---- SubmitButton ----

SubmitButton::SubmitButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : OrvuButton(label, std::move(onPressed), {.expand = true}, parent), m_label(label),
      m_indicator(new BusyIndicator(this, 20, QColor(Qt::white))) {
    setFixedHeight(42);
    m_indicator->hide();
}

void SubmitButton::setBusy(bool busy) {
    // The text is blanked while busy, so m_label keeps the label for the way back. Ending the busy
    // state also enables the button, whatever disabled it before.
    m_busy = busy;
    setEnabled(!busy);
    setText(busy ? QString() : m_label);
    m_indicator->setVisible(busy);
}

void SubmitButton::resizeEvent(QResizeEvent* event) {
    OrvuButton::resizeEvent(event);
    // The indicator is in no layout and is centred by hand: one 20 wide in a button 300 wide
    // starts at 140.
    const QSize size = m_indicator->sizeHint();
    m_indicator->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height());
}

// ---- LinkButton ----

LinkButton::LinkButton(const QString& text, double pixelSize, QWidget* parent)
    : QAbstractButton(parent), m_pixelSize(pixelSize) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint as the pointer enters and leaves, which the tint in paintEvent needs.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LinkButton::sizeHint() const {
    // Must be the font paintEvent uses, or the text would not fit its box. A text 60 wide in a
    // font 16 high gives 80 x 30, as 16 + 12 = 28 is below the minimum of 30.
    const QFontMetrics metrics(orvuFont(m_pixelSize, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 20, std::max(30, metrics.height() + 12)};
}

void LinkButton::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(OrvuButton::kDisabledOpacity);
    if (isEnabled() && (underMouse() || isDown() || hasFocus()))
        fillRounded(p, rect(), 8, argb(withOpacity(c.primary, isDown() ? 0.18 : 0.10)), std::nullopt);
    p.setFont(orvuFont(m_pixelSize, QFont::DemiBold));
    p.setPen(argb(c.primaryText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- IconButton ----

} // namespace loftbay
