/*
 * Offers a set of whole numbers as joined cells and reports the one the user picks. Choices and
 * current value both come in through setChoices; a click puts its cell back to the held value and
 * passes the number to the callback, so the mark moves only when setChoices is called with a new
 * value. The cell and choice lists run in parallel, and the click handler and the lookup both rely
 * on equal indexes.
 */
#include "presentation/widgets/setting_row.h"

#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <utility>

namespace loftbay {

namespace {

// One 40 by 26 cell of a segmented group.
class SegmentCell : public QAbstractButton {
public:
    SegmentCell(int value, bool first, bool last, QWidget* parent)
        : QAbstractButton(parent), m_first(first), m_last(last) {
        setText(QString::number(value));
        setAccessibleName(text());
        setFixedSize(40, 26);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-pixel border wholly inside the widget: across the
        // 40-pixel width its centre line runs from 0.5 to 39.5.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        const double r = 6;
        // Rounded only on the outer ends of the group.
        path.moveTo(box.left() + (m_first ? r : 0), box.top());
        path.lineTo(box.right() - (m_last ? r : 0), box.top());
        if (m_last)
            path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
        path.lineTo(box.right(), box.bottom() - (m_last ? r : 0));
        if (m_last)
            path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
        path.lineTo(box.left() + (m_first ? r : 0), box.bottom());
        if (m_first)
            path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r));
        path.lineTo(box.left(), box.top() + (m_first ? r : 0));
        if (m_first)
            path.quadTo(box.topLeft(), QPointF(box.left() + r, box.top()));
        path.closeSubpath();
        p.setPen(QPen(argb(c.border), 1));
        p.setBrush(isChecked() ? argb(c.primary) : QColor(Qt::transparent));
        p.drawPath(path);
        if (hasFocus()) {
            // The keyboard's place: a ring inside the cell in the text colour, seen on the chosen cell too.
            p.setPen(QPen(isChecked() ? QColor(Qt::white) : argb(c.textPrimary), 1.5));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
        }
        p.setFont(orvuFont(12.5, isChecked() ? QFont::DemiBold : QFont::Normal));
        p.setPen(isChecked() ? QColor(Qt::white) : argb(c.textPrimary));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    // A sole choice is both first and last, so its cell is rounded at both ends; a middle cell is
    // neither and becomes a plain rectangle.
    bool m_first;
    bool m_last;
};

} // namespace

SettingRow::SettingRow(const QString& label, const QString& unit, std::function<void(int)> onChosen, QWidget* parent)
    : QWidget(parent), m_onChosen(std::move(onChosen)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = new OrvuLabel(label, &OrvuColors::textPrimary, 13, QFont::DemiBold, this);
    // The fixed width makes the cells of rows stacked in one column start at the same x, whatever
    // their labels.
    title->setFixedWidth(92);
    row->addWidget(title);
    m_group = new QWidget(this);
    auto* group = new QHBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    row->addWidget(m_group);
    if (!unit.isEmpty())
        row->addWidget(new OrvuLabel(unit, &OrvuColors::textSecondary, 12.5, QFont::Normal, this));
    row->addStretch(1);
}

void SettingRow::setChoices(const QList<int>& choices, int current) {
    // Cells are rebuilt only when the list differs, so a mere change of value keeps the existing
    // buttons and the keyboard focus on them.
    if (choices != m_choices) {
        qDeleteAll(m_cells);
        m_cells.clear();
        m_choices = choices;
        for (qsizetype i = 0; i < choices.size(); ++i) {
            auto* cell = new SegmentCell(choices[i], i == 0, i == choices.size() - 1, m_group);
            const int value = choices[i];
            // A checkable button has already flipped itself when this signal arrives. With 4 held,
            // a click on 8 has checked 8 and it is cleared here, while a click on 4 has cleared 4
            // and it is checked again. The callback comes after that, so a setChoices call made
            // from it has the last word.
            connect(cell, &QAbstractButton::clicked, this, [this, value] {
                // The cell shows the value the state holds, not the click.
                m_cells[m_choices.indexOf(value)]->setChecked(value == m_current);
                if (m_onChosen)
                    m_onChosen(value);
            });
            m_group->layout()->addWidget(cell);
            m_cells.append(cell);
        }
    }
    // This part runs for an unchanged list too. A value that is not among the choices leaves all
    // cells unchecked, and setChecked emits no clicked signal, so the callback is not called from
    // here.
    m_current = current;
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setChecked(m_choices[i] == current);
}

QAbstractButton* SettingRow::cell(int choice) const {
    const qsizetype index = m_choices.indexOf(choice);
    return index < 0 ? nullptr : m_cells[index];
}

} // namespace loftbay
