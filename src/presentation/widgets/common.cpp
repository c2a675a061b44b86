/*
 * Builds and paints the small themed widgets of the interface, from buttons, drop-downs, badges
 * and labels to two modal dialogs. Several widgets hold little more than their state and hand it,
 * with their rectangle, to a free paint function, so a view can draw the same face without
 * creating a widget. Colours are looked up in the theme while painting; where one is stored in a
 * palette instead, changeEvent() writes it again after a theme change. Size hints and painters
 * repeat the same fonts and paddings and must change together, or text gets cut at its natural
 * width. The dialogs are built on the stack, filled through body() and actions(), and then block
 * in run().
 */
#include "presentation/widgets/common.h"

#include "theme/orvu_theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QVBoxLayout>

namespace loftbay {

namespace {

const OrvuColors& colorsOf(const QWidget* widget) {
    return OrvuThemeX::orvu(widget);
}

// Works on packed 8-bit ARGB values, so alpha is blended along with the colour channels.
QColor mix(const QColor& from, const QColor& to, double t) {
    return argb(lerpArgb(from.rgba(), to.rgba(), t));
}

// The icon is a character of the icon font. The painter keeps this font and pen afterwards, so
// callers that go on to draw text set their own once the icon is done.
void drawIcon(QPainter& p, const QRectF& box, char16_t glyph, double size, const QColor& color) {
    p.setFont(iconFont(size));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
}

// Starts from the label's present palette so that its other roles keep their colours.
void setTextColor(QLabel* label, quint32 color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(color));
    label->setPalette(palette);
}

// The measurements of one button size, shared by the size hints and paintButtonFace() so that what
// is measured is also what is drawn.
struct ButtonMetrics {
    double iconSize, gap, labelSize;
    int minHeight, padding;
    double radius;
};

// The values follow the order of the fields: a small button has a 13 icon, a gap of 3, an 11
// label, a minimum height of 26, a padding of 10 on either side and a corner radius of 6.
ButtonMetrics metricsFor(bool small) {
    if (small)
        return {13, 3, 11, 26, 10, 6};
    return {16, 6, 13.5, 36, 16, 8};
}

} // namespace

// Leaves its pen, brush and antialiasing hint set on the painter; callers that draw on must set
// their own or wrap the call in save() and restore().
void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill, std::optional<QColor> border,
                 double borderWidth) {
    p.setRenderHint(QPainter::Antialiasing);
    if (border) {
        // Stroke centred on a half-pixel line so a 1-wide border stays crisp.
        const double inset = borderWidth / 2.0;
        const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
        p.setPen(QPen(*border, borderWidth));
        p.setBrush(fill);
        // The path runs through the middle of the stroke, so its radius shrinks by the inset: a
        // radius of 8 with a 1-wide border is drawn at 7.5, and the outer edge of the stroke still
        // turns at 8.
        p.drawRoundedRect(inner, radius - inset, radius - inset);
    } else {
        // Without this, a pen left over from earlier drawing would outline the shape.
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect, radius, radius);
    }
}

// The tool tip itself holds escaped markup, so the original text is kept beside it as a dynamic
// property for plainToolTip() to return. An empty text clears the tool tip instead of showing an
// empty paragraph.
void setPlainToolTip(QWidget* widget, const QString& text) {
    // Qt guesses the format of a tool tip; escaped text in a paragraph of its own shows exactly as given.
    widget->setToolTip(text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
    widget->setProperty("plainToolTip", text);
}

// Gives an empty string for a widget that never went through setPlainToolTip(), since the missing
// property converts to one.
QString plainToolTip(const QWidget* widget) {
    return widget->property("plainToolTip").toString();
}

// Qt shows a doubled placeholder as one literal "[*]", so "a[*]b" is passed on as "a[*][*]b". The
// text is taken by value because replace() edits it in place.
QString plainWindowTitle(QString text) {
    return text.replace(QLatin1String("[*]"), QLatin1String("[*][*]"));
}

// ---- TextButton ----

TextButton::TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    // Has to come before the shortcut is cleared: setText() derives a shortcut from an "&" in the
    // text and would install it again.
    setText(text);
    setShortcut(QKeySequence()); // painted as it is: an "&" in the text is no keyboard shortcut
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Makes Qt repaint the button when the pointer enters or leaves, which the underMouse() test
    // in paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
}

QSize TextButton::sizeHint() const {
    // The font must be the one paintEvent() draws with; the 32 added to the text width leaves 16
    // on either side.
    const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 32, 36};
}

void TextButton::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    // The tint shows for the pointer, a press or the keyboard focus, stronger while pressed. A
    // disabled button gets none, just the faded text.
    if (isEnabled() && (underMouse() || isDown() || hasFocus()))
        fillRounded(p, rect(), 8, argb(withOpacity(c.primary, isDown() ? 0.18 : 0.10)));
    if (!isEnabled())
        p.setOpacity(OrvuButton::kDisabledOpacity);
    p.setFont(orvuFont(13.5, QFont::DemiBold));
    p.setPen(argb(c.primaryText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- OrvuDialog ----

OrvuDialog::OrvuDialog(QWidget* context, const QString& title)
    : QDialog(context ? context->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    // Closing must not delete the dialog: confirm() and promptText() hold it on the stack, and
    // promptText() still reads its field after run() has returned.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(plainWindowTitle(title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->setSpacing(14);
    auto* heading = new OrvuLabel(title, &OrvuColors::textPrimary, 18, QFont::DemiBold, this);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    m_body = new QVBoxLayout;
    m_body->setSpacing(10);
    layout->addLayout(m_body);
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    // The stretch comes first in the row, so buttons that callers append to actions() are pushed
    // to the right in the order they are added.
    m_actions->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(m_actions);
}

// Call it once the body and actions are filled, because size, position and mask are all worked out
// here from the content. It blocks in an event loop of its own and returns the dialog's result
// code.
int OrvuDialog::run() {
    adjustSize();
    // Fixes the natural width, or 320 if that is larger, as the minimum: 250 becomes 320, while
    // 408 stays 408. The second adjustSize() then finds the height that wrapped text needs at this
    // width.
    setMinimumWidth(std::max(width(), 320));
    adjustSize();
    const QWidget* anchor = parentWidget();
    // The parent is the context's top-level window, so its frame is in screen coordinates, as
    // move() needs for this popup. Without a parent, or with an empty frame, the available area of
    // the screen is used.
    QRect area = anchor ? anchor->frameGeometry() : QRect();
    if (area.isEmpty() && screen())
        area = screen()->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // Cuts the window to the rounded outline that paintEvent() fills, with the same radius, so no
    // square corners show. The mask is made for the current size and therefore has to follow the
    // last adjustSize().
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
    return exec();
}

void OrvuDialog::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), kRadius, argb(c.bgSecondary), argb(c.border));
}

namespace {

// Draws the glyph in the theme's colour at the moment it is painted, so that an icon made before a change of
// theme (or while one fades in) is drawn in the colours in force.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(char16_t glyph, quint32 OrvuColors::*color) : m_glyph(glyph), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // An icon has no widget of its own to look the theme up with, hence the null argument.
        QColor ink = argb(OrvuThemeX::orvu(nullptr).*m_color);
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * OrvuButton::kDisabledOpacity);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        // The shorter side sets the glyph's size, so it is not enlarged beyond a box that is not
        // square.
        painter->setFont(iconFont(std::min(rect.width(), rect.height())));
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, QString(QChar(m_glyph)));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new pixmap has undefined content; it has to be cleared before the glyph is drawn over
        // it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // QIcon asks for a copy when an icon that shares its engine has to detach; the copy carries
    // the colour's field, not a fixed colour, so it follows the theme too.
    QIconEngine* clone() const override { return new GlyphIconEngine(m_glyph, m_color); }

private:
    char16_t m_glyph;
    quint32 OrvuColors::*m_color;
};

} // namespace

QIcon glyphIcon(char16_t glyph, quint32 OrvuColors::*color) {
    // The icon takes ownership of the engine.
    return QIcon(new GlyphIconEngine(glyph, color));
}

// ---- OrvuLabel ----

OrvuLabel::OrvuLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight,
                     QWidget* parent)
    : QLabel(parent), m_color(color) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(orvuFont(pixelSize, weight));
    _recolor();
}

void OrvuLabel::setColor(quint32 OrvuColors::*color) {
    m_color = color;
    _recolor();
}

// m_color names a field of OrvuColors rather than holding a value, so the colour can be read
// afresh from the theme in force. Setting the palette raises a PaletteChange that leads back here
// through changeEvent(); the second pass sets an equal palette, for which Qt sends no further
// event, and the recursion ends.
void OrvuLabel::_recolor() {
    setTextColor(this, colorsOf(this).*m_color);
}

void OrvuLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The application palette changes with every frame of a theme fade.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _recolor();
}

// ---- SectionCard ----

SectionCard::SectionCard(const QString& title, QWidget* trailing, QWidget* child, QWidget* parent)
    : QFrame(parent), m_title(new OrvuLabel(title, &OrvuColors::textPrimary, 18, QFont::Bold, this)),
      m_trailing(trailing), m_child(child) {
    m_title->setTextInteractionFlags(Qt::NoTextInteraction);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 20);
    layout->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(m_title);
    header->addStretch(1);
    // Both the trailing view and the child may be null. Adding them to the layout makes the card
    // their parent, so it deletes them with itself.
    if (m_trailing)
        header->addWidget(m_trailing, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    // The child spans the width; it takes the height only when it asks for it, else it stays on top.
    const bool tall = m_child && (m_child->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag);
    if (m_child)
        layout->addWidget(m_child, tall ? 1 : 0);
    // Takes up the spare height below a child that does not ask for it. The expand flag is part of
    // the Expanding and MinimumExpanding policies; a missing child counts as not tall, so the
    // title of an empty card stays at the top as well.
    if (!tall)
        layout->addStretch(1);
}

QString SectionCard::title() const {
    return m_title->text();
}

void SectionCard::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.border));
}

// ---- OrvuButton ----

OrvuButton::OrvuButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent)
    : QAbstractButton(parent), m_options(options) {
    // setText() derives a shortcut from an "&", so the line that clears the shortcut has to stay
    // after it.
    setText(label);
    setShortcut(QKeySequence()); // the label is painted as it is: an "&" in it is no keyboard shortcut
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(m_options.expand ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Looks the action up at the moment of the click, so setOnPressed() can replace it without a
    // new connection. The test matters because calling an empty std::function throws.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_onPressed)
            m_onPressed();
    });
    // Goes through the setter so that the enabled state and the cursor match the action from the
    // start.
    setOnPressed(std::move(onPressed));
}

// The action decides whether the button is enabled: an empty function disables it, and a later
// call with a real one enables it again. Each call therefore overrides a state set directly with
// setEnabled().
void OrvuButton::setOnPressed(std::function<void()> onPressed) {
    m_onPressed = std::move(onPressed);
    const bool enabled = bool(m_onPressed);
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

// The switch has no default, so a compiler can warn when a new tone is not handled; the return
// after it covers values outside the enumeration.
QColor toneFill(const QWidget* themed, ButtonTone tone) {
    const OrvuColors& c = colorsOf(themed);
    switch (tone) {
    case ButtonTone::primary:
        return argb(c.primary);
    case ButtonTone::gold:
        return argb(c.accent);
    case ButtonTone::success:
        return argb(c.success);
    case ButtonTone::danger:
        return argb(c.danger);
    case ButtonTone::archive:
        return argb(c.archive);
    case ButtonTone::neutral:
        return argb(c.bgSecondary);
    }
    return argb(c.primary);
}

// Neutral buttons have the background colour as fill and so take the normal text colour. Gold
// takes a dark grey in the light theme and white in the dark one, like the remaining tones in
// both.
QColor toneInk(const QWidget* themed, ButtonTone tone) {
    const OrvuColors& c = colorsOf(themed);
    if (tone == ButtonTone::neutral)
        return argb(c.textPrimary);
    if (tone == ButtonTone::gold && !OrvuThemeX::isDark(themed))
        return argb(0xFF333333);
    return Qt::white;
}

QColor OrvuButton::background() const {
    return toneFill(this, m_options.tone);
}

QColor OrvuButton::foreground() const {
    return toneInk(this, m_options.tone);
}

// A normal button with a label 50.3 wide needs 32 + 50.3 = 82.3, rounded up to 83, plus 1 of
// slack: 84. With an icon, 16 + 6 is added before rounding, which gives 106. An icon without a
// label takes no gap.
QSize OrvuButton::sizeHint() const {
    const ButtonMetrics m = metricsFor(m_options.small);
    // Fractional advances, rounded up: a label must never be cut at its natural width.
    const QFontMetricsF metrics(orvuFont(m.labelSize, QFont::DemiBold));
    double width = 2 * m.padding + metrics.horizontalAdvance(text());
    if (m_options.icon)
        width += m.iconSize + (text().isEmpty() ? 0 : m.gap);
    return {int(std::ceil(width)) + 1, std::max(m.minHeight, int(std::ceil(metrics.height())) + 12)};
}

QSize OrvuButton::minimumSizeHint() const {
    const ButtonMetrics m = metricsFor(m_options.small);
    const QFontMetrics metrics(orvuFont(m.labelSize, QFont::DemiBold));
    // Room for three ellipsis characters besides the padding and icon, so a layout can squeeze the
    // button well below its natural width; paintButtonFace() then shortens the label.
    int width = 2 * m.padding + metrics.horizontalAdvance(QString(QChar(0x2026))) * 3;
    if (m_options.icon)
        width += int(std::ceil(m.iconSize + m.gap));
    return {width, sizeHint().height()};
}

// The hover state is kept in m_hover for paintEvent() to pass on, and a repaint is requested here
// and in leaveEvent() to show the change.
void OrvuButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OrvuButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void OrvuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintButtonFace(p, this, rect(), text(), m_options.icon, m_options.tone, m_options.small,
                    {.enabled = isEnabled(), .hover = m_hover, .down = isDown(), .focus = hasFocus()});
}

// Draws the fill, then the focus ring, then icon and label as one centred group. `themed` supplies
// the theme alone; state comes from `look` and position from `box`, so a delegate can paint many
// buttons with a single widget. The painter is handed back as it came.
void paintButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, const QString& text,
                     std::optional<char16_t> icon, ButtonTone tone, bool small, ButtonLook look,
                     std::optional<double> padding) {
    const OrvuColors& c = colorsOf(themed);
    const ButtonMetrics m = metricsFor(small);
    const bool neutral = tone == ButtonTone::neutral;
    const bool dark = OrvuThemeX::isDark(themed);
    QColor fill = toneFill(themed, tone);
    const QColor ink = toneInk(themed, tone);
    if (look.enabled && (look.down || look.hover)) {
        // Hover and press shade the fill towards the label colour's opposite end.
        const QColor towards = neutral ? argb(c.textPrimary) : (dark ? QColor(Qt::white) : QColor(Qt::black));
        // A press wins over hovering: in the light theme a primary fill moves 9 % towards black
        // under the pointer and 16 % when pressed. Neutral moves 5 % towards the text colour on
        // hover.
        fill = mix(fill, towards, look.down ? 0.16 : (neutral ? 0.05 : 0.09));
    }

    p.save();
    // Multiplied into the opacity already set, so a caller that is fading the painter keeps its
    // effect: 0.5 becomes 0.225.
    if (!look.enabled)
        p.setOpacity(p.opacity() * OrvuButton::kDisabledOpacity);
    // Neutral has the same fill as the cards, so without a border it would vanish on one.
    fillRounded(p, box, m.radius, fill, neutral ? std::optional<QColor>(argb(c.border)) : std::nullopt);
    if (look.focus && look.enabled) {
        // The keyboard focus: a ring in the label's colour just inside the edge.
        QColor ring = ink;
        ring.setAlphaF(0.55);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        // With a pen 1.5 wide, the ring covers the strip from 1.75 to 3.25 inside the edge.
        p.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), m.radius - 2, m.radius - 2);
    }

    const QFont font = orvuFont(m.labelSize, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double iconPart = icon ? m.iconSize + (text.isEmpty() ? 0 : m.gap) : 0;
    // The label gets what the padding and icon leave, never less than nothing. In a normal box 120
    // wide with an icon, that is 120 - 32 - 22 = 66. A label 40 wide makes a group of 62, which
    // starts at 29, with the icon up to 45 and the label from 51.
    const double available = std::max(0.0, box.width() - 2.0 * padding.value_or(m.padding) - iconPart);
    const QString label = metrics.elidedText(text, Qt::ElideRight, available);
    const double contentWidth = iconPart + metrics.horizontalAdvance(label);
    double x = box.left() + (box.width() - contentWidth) / 2.0;
    if (icon) {
        drawIcon(p, QRectF(x, box.top(), m.iconSize, box.height()), *icon, m.iconSize, ink);
        x += iconPart;
    }
    p.setFont(font);
    p.setPen(ink);
    // The text box runs on to the right edge instead of ending at the measured width, so that a
    // rounding difference cannot clip the last letter.
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.restore();
}

// ---- OrvuDropdown ----

namespace {

// Paints the entries of the open list. The box is both its parent and the source of the icon and
// the current entry, which are read on each call, so a change to either needs no update here.
class DropdownDelegate : public QStyledItemDelegate {
public:
    DropdownDelegate(OrvuDropdownBase* box) : QStyledItemDelegate(box), m_box(box) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QFontMetrics metrics(orvuFont(13));
        // The 24 is made up of the row inset of 2 and the text margin of 10 that paint() applies
        // on both sides; 15 + 6 is its icon and gap. showPopup() relies on this width, so the two
        // functions have to agree.
        int width = metrics.horizontalAdvance(index.data().toString()) + 24;
        if (m_box->icon())
            width += 15 + 6;
        return {width, 32};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const OrvuColors& c = OrvuThemeX::orvu(m_box);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect).adjusted(2, 1, -2, -1);
        // The highlight follows the pointer and the keyboard, while the entry chosen in the box is
        // marked separately by the heavier font below.
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            fillRounded(*p, row, 6, argb(c.primaryTint));
        double x = row.left() + 10;
        if (m_box->icon()) {
            drawIcon(*p, QRectF(x, row.top(), 15, row.height()), *m_box->icon(), 15, argb(c.textSecondary));
            x += 15 + 6;
        }
        const QFont font = orvuFont(13, index.row() == m_box->currentIndex() ? QFont::DemiBold : QFont::Normal);
        const QFontMetrics metrics(font);
        p->setFont(font);
        p->setPen(argb(c.textPrimary));
        const QRectF text(x, row.top(), row.right() - 10 - x, row.height());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(index.data().toString(), Qt::ElideRight, int(text.width())));
        p->restore();
    }

private:
    OrvuDropdownBase* m_box;
};

} // namespace

OrvuDropdownBase::OrvuDropdownBase(int width, std::optional<char16_t> icon, QWidget* parent)
    : QComboBox(parent), m_icon(icon) {
    setFixedSize(width, 32);
    setFont(orvuFont(13));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Needed for the list to be drawn in this style, and showPopup() takes the width of the
    // entries from it.
    setItemDelegate(new DropdownDelegate(this));
    _recolor();
}

void OrvuDropdownBase::setIcon(std::optional<char16_t> icon) {
    if (icon == m_icon)
        return;
    m_icon = icon;
    update();
}

// The list is a widget of its own that fills its background from its palette, so the colour has to
// be stored there; the box looks its colours up in paintEvent() instead.
void OrvuDropdownBase::_recolor() {
    // The open list shares the box's background.
    QPalette palette = view()->palette();
    palette.setColor(QPalette::Base, argb(OrvuThemeX::orvu(this).bgSecondary));
    view()->setPalette(palette);
}

void OrvuDropdownBase::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _recolor();
}

// Measures every entry on each opening, so changed entries or a changed icon are accounted for. In
// a box 120 wide, an entry that asks for 150 sets a minimum of 158. This must happen before the
// base class lays out and shows the list.
void OrvuDropdownBase::showPopup() {
    // Wide enough for the longest entry, never narrower than the box.
    int widest = width();
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, itemDelegate()->sizeHint(QStyleOptionViewItem(), model()->index(i, 0)).width() + 8);
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

// Replaces the style's drawing of the combo box entirely, so focus and the disabled state have to
// be shown here, by the border colour and the opacity. With no current entry the text is empty and
// just the icon, if set, and the arrow remain.
void OrvuDropdownBase::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(0.5);
    fillRounded(p, rect(), 8, argb(c.bgSecondary), argb(hasFocus() ? c.primary : c.border));
    double x = m_icon ? 8 : 10;
    if (m_icon) {
        drawIcon(p, QRectF(x, 0, 15, height()), *m_icon, 15, argb(c.textSecondary));
        x += 15 + 5;
    }
    const QRectF arrow(width() - 6 - 18, 0, 18, height());
    drawIcon(p, arrow, MaterialIcon::expandMore, 18, argb(c.textSecondary));
    const QFont font = orvuFont(13);
    const QFontMetrics metrics(font);
    p.setFont(font);
    p.setPen(argb(c.textPrimary));
    // The text fills the space between the icon and the arrow. At a width of 160 with an icon, it
    // starts at 8 + 15 + 5 = 28 and ends at 135, one short of the arrow box at 136.
    const QRectF text(x, 0, arrow.left() - 1 - x, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(currentText(), Qt::ElideRight, int(text.width())));
}

// ---- Pill ----

Pill::Pill(const QString& label, PillKind kind, QWidget* parent) : QWidget(parent), m_label(label), m_kind(kind) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

// Returns the background first and the text colour second. A value outside the enumeration falls
// through to the same pair as queued.
std::pair<QColor, QColor> pillColors(const QWidget* themed, PillKind kind) {
    const OrvuColors& c = colorsOf(themed);
    switch (kind) {
    case PillKind::complete:
        return {argb(c.successBg), argb(c.successFg)};
    case PillKind::inProgress:
        return {argb(c.infoBg), argb(c.infoFg)};
    case PillKind::archived:
        return {argb(c.archiveBg), argb(c.archiveFg)};
    case PillKind::queued:
        return {argb(c.neutralBg), argb(c.neutralFg)};
    // The two amber pairs look the same in both themes; the deeper one marks a stall.
    case PillKind::stalled:
        return {argb(0xFFFFE8C2), argb(0xFF8A5A00)};
    case PillKind::paused:
        return {argb(0xFFFFF3CD), argb(0xFF7A5A00)};
    }
    return {argb(c.neutralBg), argb(c.neutralFg)};
}

// Leaves 10 on either side of the label and 3 above and below. paintPill() does not shorten the
// label, so a box narrower than this has no room for all of it.
QSize pillSize(const QString& label) {
    const QFontMetrics metrics(orvuFont(11.5, QFont::DemiBold));
    return {metrics.horizontalAdvance(label) + 20, metrics.height() + 6};
}

void paintPill(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label, PillKind kind) {
    const auto [background, text] = pillColors(themed, kind);
    p.save();
    // Half the height as radius turns the ends into semicircles: a box 20 high gets a radius of
    // 10.
    fillRounded(p, box, box.height() / 2.0, background);
    p.setFont(orvuFont(11.5, QFont::DemiBold));
    p.setPen(text);
    p.drawText(box, Qt::AlignCenter, label);
    p.restore();
}

std::pair<QColor, QColor> Pill::colors() const {
    return pillColors(this, m_kind);
}

void Pill::setLabel(const QString& label) {
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    // The size depends on the label, so the layout has to ask for the size hint again; a repaint
    // alone would leave the old width.
    updateGeometry();
    update();
}

void Pill::setKind(PillKind kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    // A new kind changes the colours but not the size, so the layout is left alone.
    update();
}

QSize Pill::sizeHint() const {
    return pillSize(m_label);
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPill(p, this, rect(), m_label, m_kind);
}

// ---- PathChip ----

PathChip::PathChip(const QString& path, double fontSize, QWidget* parent)
    : QWidget(parent), m_path(path), m_fontSize(fontSize) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The tool tip holds the whole path, which keeps it readable when the chip cuts it with an
    // ellipsis.
    setPlainToolTip(this, path);
}

void PathChip::setPath(const QString& path) {
    if (path == m_path)
        return;
    m_path = path;
    setPlainToolTip(this, path);
    updateGeometry();
    update();
}

QFont pathChipFont(double fontSize) {
    QFont font;
    // The first the system has: fontconfig's alias, macOS's, Windows's, and the one Wine finds on its host
    // (without it, Wine's stand-in for the style hint is a serif face).
    font.setFamilies({QStringLiteral("monospace"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                      QStringLiteral("Courier New"), QStringLiteral("DejaVu Sans Mono")});
    font.setStyleHint(QFont::Monospace);
    // Converts the size given into points: the default of 12.5 becomes 9.375.
    font.setPointSizeF(fontSize * 0.75);
    return font;
}

void paintPathChip(QPainter& p, const QWidget* themed, const QRectF& box, const QString& path, double fontSize) {
    p.save();
    fillRounded(p, box, 6, argb(colorsOf(themed).primaryTint));
    const QFont font = pathChipFont(fontSize);
    const QFontMetricsF metrics(font);
    p.setFont(font);
    // The dark theme uses a fixed lighter colour in place of the primary one.
    // PathChip::textColor() repeats this choice and has to be changed along with it.
    p.setPen(OrvuThemeX::isDark(themed) ? argb(0xFF9DB7F0) : argb(colorsOf(themed).primary));
    // The 10 on each side is the 20 that both size hints of PathChip add to the text width.
    const QRectF text = box.adjusted(10, 0, -10, 0);
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(path, Qt::ElideRight, text.width()));
    p.restore();
}

QFont PathChip::_font() const {
    return pathChipFont(m_fontSize);
}

QColor PathChip::textColor() const {
    return OrvuThemeX::isDark(this) ? argb(0xFF9DB7F0) : argb(colorsOf(this).primary);
}

QSize PathChip::sizeHint() const {
    const QFontMetrics metrics(_font());
    return {metrics.horizontalAdvance(m_path) + 20, metrics.height() + 8};
}

// Room for a slash and an ellipsis, so a layout may shrink the chip far below the path's length
// while its height stays that of sizeHint().
QSize PathChip::minimumSizeHint() const {
    const QFontMetrics metrics(_font());
    return {metrics.horizontalAdvance(QStringLiteral("/…")) + 20, metrics.height() + 8};
}

void PathChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPathChip(p, this, rect(), m_path, m_fontSize);
}

// ---- dialogs ----

bool confirm(QWidget* context, const QString& message, const QString& title, const QString& okLabel) {
    // Lives on the stack for the length of the question; the widgets below are its children and go
    // with it. The accept handler can therefore hold the dialog by reference.
    OrvuDialog dialog(context, title);
    auto* text = new OrvuLabel(message, &OrvuColors::textSecondary, 14, QFont::Normal, &dialog);
    text->setWordWrap(true);
    // Between these limits the message wraps. With the dialog's side margins of 24, the minimum of
    // 360 makes the window at least 408 wide.
    text->setMinimumWidth(360);
    text->setMaximumWidth(440);
    dialog.body()->addWidget(text);
    auto* cancel = new TextButton(QStringLiteral("Cancel"), &dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    auto* ok = new OrvuButton(
        okLabel, [&dialog] { dialog.accept(); }, {.tone = ButtonTone::danger}, &dialog);
    dialog.actions()->addWidget(cancel);
    dialog.actions()->addWidget(ok);
    // The harmless answer has the focus: a stray key press deletes nothing.
    cancel->setFocus();
    // Every way of dismissing the dialog ends in a result other than Accepted and so counts as no.
    return dialog.run() == QDialog::Accepted;
}

std::optional<QString> promptText(QWidget* context, const QString& okLabel, const QString& title,
                                  const std::optional<QString>& initial) {
    OrvuDialog dialog(context, title);
    auto* field = new QLineEdit(initial.value_or(QString()), &dialog);
    field->setFixedWidth(360);
    field->setFont(orvuFont(14));
    // Typing replaces the initial text at once, while a cursor key keeps it for editing.
    field->selectAll();
    dialog.body()->addWidget(field);
    auto* cancel = new TextButton(QStringLiteral("Cancel"), &dialog);
    QObject::connect(cancel, &QAbstractButton::clicked, &dialog, &QDialog::reject);
    auto* ok = new OrvuButton(
        okLabel, [&dialog] { dialog.accept(); }, {}, &dialog);
    // QDialog's own handling of Enter looks for a default QPushButton, which neither of these
    // buttons is, so the field has to accept the dialog itself.
    QObject::connect(field, &QLineEdit::returnPressed, &dialog, &QDialog::accept);
    dialog.actions()->addWidget(cancel);
    dialog.actions()->addWidget(ok);
    field->setFocus();
    if (dialog.run() != QDialog::Accepted)
        return std::nullopt;
    // An empty string is an answer here, distinct from the missing value returned on dismissal;
    // callers have to test for both.
    return field->text().trimmed();
}

ElidedLabel::ElidedLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color), m_font(orvuFont(pixelSize, weight)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(quint32 OrvuColors::*color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

// Hides QWidget::setFont(), which is not virtual: a call through a QWidget pointer does not reach
// m_font, the font used for measuring and painting.
void ElidedLabel::setFont(const QFont& font) {
    m_font = font;
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(m_font);
    // The 2 extra keep text at its natural width from being cut by a rounding difference.
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {20, QFontMetrics(m_font).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(argb(OrvuThemeX::orvu(this).*m_color));
    // Shortened anew from the full text at each paint, so widening the label brings the hidden
    // part back.
    const QString shown = QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// ---- icons ----

OrvuLabel* iconLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent) {
    auto* label = new OrvuLabel(QString(QChar(glyph)), color, size, QFont::Normal, parent);
    // The constructor has set a text font, so the icon font has to be set after it for the glyph
    // to be found.
    label->setFont(iconFont(size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

IconButton::IconButton(char16_t glyph, quint32 OrvuColors::*color, const QString& toolTip, QWidget* parent,
                       double iconSize)
    : QAbstractButton(parent), m_glyph(glyph), m_color(color), m_iconSize(iconSize) {
    setPlainToolTip(this, toolTip);
    // The painted glyph means nothing to a screen reader, so the tool tip text also serves as the
    // button's name.
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setGlyph(char16_t glyph) {
    m_glyph = glyph;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintIconButtonFace(p, this, rect(), m_glyph, m_color, m_iconSize,
                        {.enabled = isEnabled(), .hover = underMouse(), .down = isDown(), .focus = hasFocus()});
}

void paintIconButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, char16_t glyph,
                         quint32 OrvuColors::*color, double iconSize, ButtonLook look) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    p.save();
    if (!look.enabled)
        p.setOpacity(p.opacity() * OrvuButton::kDisabledOpacity);
    QColor ink = argb(c.*color);
    // Compares which field was asked for, not its colour value, so another field that happens to
    // hold the same colour is left as it is. In the dark theme, danger is blended 45 % towards
    // white.
    if (color == &OrvuColors::danger && OrvuThemeX::isDark(themed))
        ink = argb(lerpArgb(c.danger, 0xFFFFFFFF, 0.45));
    if (look.enabled && (look.hover || look.down || look.focus)) {
        QColor tint = ink;
        tint.setAlphaF(look.down ? 0.2 : 0.1);
        // Half the width as radius gives a circle in a square box, 16 for the button's natural 32.
        // The tint is the icon's own colour, at an alpha of 0.2 while pressed and 0.1 for hover or
        // focus.
        fillRounded(p, box, box.width() / 2.0, tint, std::nullopt);
    }
    p.setFont(iconFont(iconSize));
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
    p.restore();
}

} // namespace loftbay
