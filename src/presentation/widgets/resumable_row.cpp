/*
 * Shows one unfinished upload as a row of real widgets: a heading, a text and a set of buttons.
 * The constructor creates the buttons once, and setRow then shows Delete beside just one of the
 * other three, picked from the upload's state. Presses leave the row as signals carrying the
 * stored upload; the row itself does no resuming or deleting. Both setRow and setNarrow lead to
 * _arrange, which refreshes visibility on each call but rebuilds the layout only at first and
 * after the width mode has changed.
 */
#include "presentation/widgets/resumable_row.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/short_divider.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <functional>

namespace loftbay {

ResumableRow::ResumableRow(QWidget* parent) : QWidget(parent) {
    m_heading = new QWidget(this);
    auto* heading = new QHBoxLayout(m_heading);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    m_headingParts = {glyphLabel(MaterialIcon::download, &OrvuColors::primary, 20, m_heading),
                      new OrvuLabel(tr("Resumable uploads"), &OrvuColors::textPrimary, 14.5, QFont::Bold, m_heading)};
    for (QWidget* part : std::as_const(m_headingParts))
        heading->addWidget(part);
    heading->addStretch(1);
    // Kept out of m_headingParts because its condition is stricter: it shows on the first row only
    // while the row is wide.
    m_divider = new ShortDivider(28, m_heading);
    heading->addWidget(m_divider);

    m_text = new ClampedText(&OrvuColors::textPrimary, 13, 2, this);

    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    // The handlers read m_upload when pressed, not when created, so they report the upload of the
    // latest setRow. Locating and resuming share one signal.
    m_locate = new OrvuButton(
        tr("Locate & Resume"), [this] { Q_EMIT resumeRequested(m_upload); },
        {.icon = MaterialIcon::folderOpen, .tone = ButtonTone::primary, .small = true}, m_buttons);
    m_resume = new OrvuButton(
        tr("Resume"), [this] { Q_EMIT resumeRequested(m_upload); },
        {.icon = MaterialIcon::playArrow, .tone = ButtonTone::primary, .small = true}, m_buttons);
    m_startOver = new OrvuButton(
        tr("Start over"), [this] { Q_EMIT startOverRequested(m_upload); },
        {.icon = MaterialIcon::refresh, .tone = ButtonTone::primary, .small = true}, m_buttons);
    // setRow never replaces this handler, so Delete keeps working while resuming is disabled.
    m_delete = new OrvuButton(
        tr("Delete"), [this] { Q_EMIT deleteRequested(m_upload); },
        {.icon = MaterialIcon::deleteForever, .tone = ButtonTone::danger, .small = true}, m_buttons);
    buttons->addWidget(m_locate);
    buttons->addWidget(m_resume);
    buttons->addWidget(m_startOver);
    buttons->addWidget(m_delete);

    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _arrange();
}

void ResumableRow::setRow(const ResumableUpload& upload, bool first, bool resumeEnabled) {
    m_upload = upload;
    m_first = first;
    m_text->setText(upload.originalName + QStringLiteral("  \u2014  ") + fmtBytes(upload.size) +
                    QStringLiteral("  \u2014  ") + resumableStatusLabel(upload));
    // A file changed since its upload began can only be sent again from its start.
    const bool startOver = upload.contentChanged;
    // A changed file wins over a missing path: with contentChanged set and no localPath, only
    // "Start over" is offered.
    const bool locate = !startOver && !upload.localPath.has_value();
    m_startOver->setVisible(startOver);
    m_locate->setVisible(locate);
    m_resume->setVisible(!startOver && !locate);
    // Disabled buttons look it and do nothing; the action comes back with the next state.
    auto emitResume = [this] { Q_EMIT resumeRequested(m_upload); };
    auto emitStartOver = [this] { Q_EMIT startOverRequested(m_upload); };
    // The explicit std::function gives both branches of the conditional a common type; a capturing
    // lambda and nullptr have none.
    m_locate->setOnPressed(resumeEnabled && locate ? std::function<void()>(emitResume) : nullptr);
    m_resume->setOnPressed(resumeEnabled && !startOver && !locate ? std::function<void()>(emitResume) : nullptr);
    m_startOver->setOnPressed(resumeEnabled && startOver ? std::function<void()>(emitStartOver) : nullptr);
    // The row may have become the first one or stopped being it, which changes what the heading
    // shows.
    _arrange();
}

void ResumableRow::setNarrow(bool narrow) {
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    // Makes _arrange rebuild the layout; without this it would stop after updating visibility.
    m_arranged = false;
    _arrange();
}

bool ResumableRow::showsHeading() const {
    // isHidden() reads the widget's own flag, so the answer is right even before the row or its
    // window is on screen, when isVisible() would be false.
    return m_first && !m_heading->isHidden();
}

QString ResumableRow::text() const {
    return m_text->text();
}

void ResumableRow::_arrange() {
    // Wide, every row keeps the heading's 208 pixels (blank after the first) so that the texts line up;
    // narrow, only the first row has the heading, above its text.
    m_heading->setVisible(m_first || !m_narrow);
    for (QWidget* part : std::as_const(m_headingParts))
        part->setVisible(m_first);
    m_divider->setVisible(m_first && !m_narrow);
    m_text->setMaxLines(m_narrow ? 4 : 2);
    if (m_arranged)
        return;
    m_arranged = true;
    // takeAt hands over the layout item, which must be deleted here; the widgets themselves stay
    // alive as children of the row and are added again below.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    if (m_narrow) {
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_layout->setSpacing(8);
        // Undoes the fixed width of the wide form, which had set both the minimum and the maximum.
        m_heading->setMinimumWidth(0);
        m_heading->setMaximumWidth(QWIDGETSIZE_MAX);
        m_layout->addWidget(m_heading);
        m_layout->addWidget(m_text);
        m_layout->addWidget(m_buttons, 0, Qt::AlignRight);
    } else {
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_layout->setSpacing(14);
        m_heading->setFixedWidth(kHeadingWidth);
        m_layout->addWidget(m_heading);
        m_layout->addWidget(m_text, 1);
        m_layout->addWidget(m_buttons, 0, Qt::AlignVCenter);
    }
}

} // namespace loftbay
