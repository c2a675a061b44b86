/*
 * Puts a painted switch between two icons and ties it to the theme mode in both directions. A
 * click toggles the mode, and the mode's change signal sets the switch, so the switch ends up
 * showing the mode in force whoever changed it.
 */
#include "presentation/widgets/theme_switch.h"

#include "presentation/state/theme_mode_notifier.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>

namespace loftbay {

namespace {

// The switch itself: a rounded track with a round thumb, on to the right.
class Switch : public QAbstractButton {
public:
    explicit Switch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QCoreApplication::translate("ThemeSwitch", "Dark mode"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {40, 24}; }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // In the 40 by 24 widget the track is 38 by 20, starting at (1, 2), and the thumb is 16
        // across. The thumb's left edge is at 3 when off and at 39 - 2 - 16 = 21 when on, which
        // leaves a gap of 2 at either end.
        const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
        QColor fill = isChecked() ? argb(c.accent) : QColor(255, 255, 255, 70);
        p.setPen(hasFocus() ? QPen(QColor(255, 255, 255, 200), 1.5) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const double d = track.height() - 4;
        const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    }
};

OrvuLabel* icon(char16_t glyph, QWidget* parent) {
    auto* label = new OrvuLabel(QString(QChar(glyph)), &OrvuColors::accent, 18, QFont::Normal, parent);
    // Replaces the text font given by the constructor, since the glyph is a character of the icon
    // font. The accessible name stands in for a character that would mean nothing when read out.
    label->setFont(iconFont(18));
    label->setAccessibleName(glyphName(glyph));
    return label;
}

} // namespace

// The click handler keeps a reference to the mode, so the mode has to outlive this widget.
ThemeSwitch::ThemeSwitch(ThemeModeNotifier& mode, QWidget* parent) : QWidget(parent), m_switch(new Switch(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(icon(MaterialIcon::lightMode, this));
    row->addWidget(m_switch);
    row->addWidget(icon(MaterialIcon::darkMode, this));
    m_switch->setChecked(mode.isDark());
    m_switch->setToolTip(tr("Dark mode"));
    m_switch->setAccessibleName(tr("Dark mode"));
    // Only a change by the user toggles; a mode set elsewhere just moves the switch.
    connect(m_switch, &QAbstractButton::clicked, this, [&mode] { mode.toggle(); });
    // setChecked emits no clicked signal, so following the mode does not toggle it again.
    connect(&mode, &ThemeModeNotifier::changed, this, [this](ThemeMode m) { m_switch->setChecked(m == ThemeMode::dark); });
}

} // namespace loftbay
