/*
 * A framed panel with a heading and a list of uploads, hidden while there are none. setState feeds
 * the model, which supplies the rows, and setWindowWidth picks the delegate's layout. Model,
 * delegate and view are built once in the constructor and reused from then on.
 */
#include "presentation/widgets/remote_uploads_bar.h"

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/remote_uploads_delegate.h"
#include "presentation/widgets/remote_uploads_model.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

RemoteUploadsBar::RemoteUploadsBar(QWidget* parent) : QWidget(parent) {
    auto* list = new QVBoxLayout(this);
    list->setContentsMargins(18, 14, 18, 16);
    list->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(glyphLabel(MaterialIcon::devices, &OrvuColors::primary, 20, this));
    heading->addWidget(
        new OrvuLabel(tr("Uploads in progress on other devices"), &OrvuColors::textPrimary, 14.5, QFont::Bold, this));
    heading->addStretch(1);
    list->addLayout(heading);
    m_model = new RemoteUploadsModel;
    m_delegate = new RemoteUploadsDelegate;
    m_view = new FittedListView(m_model, m_delegate, RemoteUploadsModel::ProgressRole, this);
    // The view's model and delegate go with it.
    m_model->setParent(m_view);
    m_delegate->setParent(m_view);
    m_view->setAccessibleName(tr("Uploads in progress on other devices"));
    list->addWidget(m_view);
    hide();
}

// The width is that of the window, not of this widget: 759 gives the stacked layout, 760 the
// single line. The view is told only when the mode changes, and after the delegate has it, because
// row heights depend on the mode.
void RemoteUploadsBar::setWindowWidth(int width) {
    const bool narrow = width < kOneLineFrom;
    if (narrow == m_delegate->isNarrow())
        return;
    m_delegate->setNarrow(narrow);
    m_view->rowsResized();
}

// Without a server time the local clock stands in.
void RemoteUploadsBar::setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow) {
    // Staleness is judged against the portal's clock of the last poll, so a skewed local clock does not matter.
    m_model->setUploads(uploads, serverNow.value_or(QDateTime::currentDateTime()));
    setVisible(!uploads.isEmpty());
}

// Qt paints a parent before its children, so this background lies beneath the heading and the
// list.
void RemoteUploadsBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(withOpacity(c.primary, 0.5)), 1.5);
}

} // namespace loftbay
