/*
 * Builds a card from a heading row and one optional child, and paints the rounded panel behind
 * them. The constructor sets up the whole layout once, and later only painting runs, with the
 * colours looked up again each time.
 */
#include "presentation/widgets/section_card.h"

#include "presentation/widgets/painting.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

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
    // Both guest widgets may be null; those given become children of the card through its layout
    // and are deleted with it.
    if (m_trailing)
        header->addWidget(m_trailing, 0, Qt::AlignVCenter);
    layout->addLayout(header);
    // The child spans the width; it takes the height only when it asks for it, else it stays on top.
    const bool tall = m_child && (m_child->sizePolicy().verticalPolicy() & QSizePolicy::ExpandFlag);
    if (m_child)
        layout->addWidget(m_child, tall ? 1 : 0);
    // This stretch takes the spare height when no child wants it, so that header and child are not
    // spread apart.
    if (!tall)
        layout->addStretch(1);
}

QString SectionCard::title() const {
    return m_title->text();
}

void SectionCard::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.border));
}

} // namespace loftbay
