/*
 * Draws a header button by hand and tells assistive technology about the menu it opens. The first
 * chip constructed installs an accessibility factory, through which Qt gets a
 * `HeaderChipAccessible` for each chip it asks about. That object stores nothing about the menu:
 * it searches the chip's children at each query, so it follows menus as they open and close.
 * `sizeHint` and `paintEvent` use the same widths and must be changed together.
 */
#include "presentation/widgets/header_chip.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QAccessibleWidget>
#include <QMenu>
#include <QPainter>
#include <algorithm>

namespace loftbay {

namespace {

// A chip opens a menu: a menu button whose open menu is its child, so that a screen reader walking the window
// finds the entries under the button that opened them (a pop-up menu is no child of the window otherwise).
class HeaderChipAccessible final : public QAccessibleWidget {
public:
    explicit HeaderChipAccessible(HeaderChip* chip) : QAccessibleWidget(chip, QAccessible::ButtonMenu) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QMenu* openMenu() const {
        // Looks at direct children only, and passes over a menu that is closed but not yet
        // deleted.
        for (QMenu* menu : widget()->findChildren<QMenu*>(Qt::FindDirectChildrenOnly))
            if (menu->isVisible())
                return menu;
        return nullptr;
    }

    QString text(QAccessible::Text t) const override {
        QString text = QAccessibleWidget::text(t);
        // Without an accessible name the chip is announced by its own text.
        if (t == QAccessible::Name && text.isEmpty())
            text = static_cast<HeaderChip*>(widget())->text();
        return text;
    }
    // The child count, the child and its index all rest on `openMenu`, so they agree: one child at
    // index 0 while a menu is open, otherwise none, null and -1.
    int childCount() const override { return openMenu() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        QMenu* menu = index == 0 ? openMenu() : nullptr;
        return menu ? QAccessible::queryAccessibleInterface(menu) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        QMenu* menu = openMenu();
        return menu && child && child->object() == menu ? 0 : -1;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames();
        if (widget()->isEnabled())
            names.prepend(showMenuAction());
        return names;
    }
    void doAction(const QString& name) override {
        // Both actions go through click(), which does nothing on a disabled button and otherwise
        // emits the same signal as a mouse click.
        if (name == showMenuAction() || name == pressAction())
            static_cast<HeaderChip*>(widget())->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* chipFactory(const QString& className, QObject* object) {
    // Qt asks with the full class name, namespace included, and then with those of the base
    // classes. Returning null leaves the object to the other factories.
    if (className == QLatin1String("loftbay::HeaderChip"))
        if (auto* chip = qobject_cast<HeaderChip*>(object))
            return new HeaderChipAccessible(chip);
    return nullptr;
}

} // namespace

HeaderChip::HeaderChip(std::optional<char16_t> icon, const QString& text, int maxTextWidth, QWidget* parent)
    : QAbstractButton(parent), m_icon(icon), m_maxTextWidth(maxTextWidth) {
    // A static local is initialised once, so later chips do not install the factory again. The
    // comma expression gives the void call a value to store.
    static const bool installed = (QAccessible::installFactory(&chipFactory), true);
    Q_UNUSED(installed);
    setText(text);
    setShortcut(QKeySequence()); // an "&" in a tenant's name is a character, not a keyboard shortcut
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
}

void HeaderChip::setContent(std::optional<char16_t> icon, const QString& text, bool boxed) {
    if (icon == m_icon && text == this->text() && boxed == m_boxed)
        return;
    m_icon = icon;
    m_boxed = boxed;
    setText(text);
    // setText() derives a shortcut from any "&" in the text again, so it has to be cleared after
    // each call, not just in the constructor.
    setShortcut(QKeySequence());
    // An icon-only chip has no text to announce, so its tool tip serves as the name. It is read
    // here, so it has to be set before this call.
    setAccessibleName(text.isEmpty() ? plainToolTip(this) : text);
    updateGeometry();
    update();
}

QSize HeaderChip::sizeHint() const {
    if (!m_boxed)
        return {40, 40};
    const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
    // A little slack, so that a text that fits is never cut by rounding.
    int width = 12 + std::min(metrics.horizontalAdvance(text()) + 4, m_maxTextWidth) + 2 + 20 + 6;
    if (m_icon)
        width += 18 + 6;
    return {width, 34};
}

void HeaderChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.6);
    const bool hot = isEnabled() && (underMouse() || isDown() || hasFocus());
    const QColor white(Qt::white);
    if (!m_boxed) {
        if (hot)
            fillRounded(p, rect(), height() / 2.0, QColor(255, 255, 255, 40));
        p.setFont(iconFont(28));
        p.setPen(white);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_icon.value_or(MaterialIcon::accountCircle))));
        return;
    }
    fillRounded(p, rect(), 8, QColor(255, 255, 255, hot ? 56 : 36));
    int x = 12;
    if (m_icon) {
        p.setFont(iconFont(18));
        p.setPen(white);
        p.drawText(QRect(x, 0, 18, height()), Qt::AlignCenter, QString(QChar(*m_icon)));
        x += 18 + 6;
    }
    const QFont font = orvuFont(13.5, QFont::DemiBold);
    const QFontMetrics metrics(font);
    // 28 is the gap, arrow and right margin of `sizeHint`. At width 168 with an icon, x is 36 and
    // the room is 104, just what the hint allowed for the text. The outer max keeps a very narrow
    // chip from a negative width.
    const int room = std::max(0, std::min(m_maxTextWidth, width() - x - 28));
    p.setFont(font);
    p.setPen(white);
    p.drawText(QRect(x, 0, room, height()), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(text(), Qt::ElideRight, room));
    p.setFont(iconFont(20));
    p.drawText(QRect(width() - 26, 0, 20, height()), Qt::AlignCenter, QString(QChar(MaterialIcon::arrowDropDown)));
}

} // namespace loftbay
