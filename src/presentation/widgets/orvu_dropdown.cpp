/*
 * Paints a combo box and its open list in the theme's colours, with an optional icon before the
 * value and before the entries. The box draws its own closed face, while a delegate set in the
 * constructor measures and draws the list rows. The delegate reads the icon and the current entry
 * from the box whenever it paints, so a change in the box needs no copying into the list.
 */
#include "presentation/widgets/orvu_dropdown.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace loftbay {

namespace {

void drawIcon(QPainter& p, const QRectF& box, char16_t glyph, double size, const QColor& color) {
    p.setFont(iconFont(size));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
}

class DropdownDelegate : public QStyledItemDelegate {
public:
    // The box is both the parent and the source of the icon, so the plain pointer stays valid for
    // as long as the delegate lives.
    DropdownDelegate(OrvuDropdownBase* box) : QStyledItemDelegate(box), m_box(box) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const QFontMetrics metrics(orvuFont(13));
        // The 24 is what paint() takes off the sides: 2 outside and 10 inside the row, left and
        // right. An 80 px label with an icon asks for 80 + 24 + 21 = 125 and gets exactly 80 px of
        // text room when painted.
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
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            fillRounded(*p, row, 6, argb(c.primaryTint));
        double x = row.left() + 10;
        if (m_box->icon()) {
            drawIcon(*p, QRectF(x, row.top(), 15, row.height()), *m_box->icon(), 15, argb(c.textSecondary));
            x += 15 + 6;
        }
        // The current entry is set in semi-bold, and the metrics below come from that same font so
        // that eliding matches what is drawn.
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
    setItemDelegate(new DropdownDelegate(this));
    _recolor();
}

void OrvuDropdownBase::setIcon(std::optional<char16_t> icon) {
    if (icon == m_icon)
        return;
    // Only the closed box is repainted here; the list and its width take up the new icon through
    // icon().
    m_icon = icon;
    update();
}

// Changes the palette of the list view and not of the box, so it doesn't set off another palette
// change of the box itself.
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

void OrvuDropdownBase::showPopup() {
    // Wide enough for the longest entry, never narrower than the box.
    int widest = width();
    // Measured at each opening, since the entries and the icon may have changed in between. A
    // longest entry of 125 opens the list at 133 from a box 120 wide; from a box 150 wide it stays
    // 150.
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, itemDelegate()->sizeHint(QStyleOptionViewItem(), model()->index(i, 0)).width() + 8);
    view()->setMinimumWidth(widest);
    QComboBox::showPopup();
}

void OrvuDropdownBase::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    if (!isEnabled())
        p.setOpacity(0.5);
    fillRounded(p, rect(), 8, argb(c.bgSecondary), argb(hasFocus() ? c.primary : c.border));
    // The value starts at 10 without an icon and at 8 + 15 + 5 = 28 with one. In a box 160 wide
    // the arrow begins at 136, so beside an icon the text has 136 - 1 - 28 = 107 px before it is
    // elided.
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
    const QRectF text(x, 0, arrow.left() - 1 - x, height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(currentText(), Qt::ElideRight, int(text.width())));
}

} // namespace loftbay
