#include "presentation/widgets/remote_uploads_bar.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "theme/orvu_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

RemoteUploadsBar::RemoteUploadsBar(QWidget* parent) : QWidget(parent) {
    m_list = new QVBoxLayout(this);
    m_list->setContentsMargins(18, 14, 18, 16);
    m_list->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(glyphLabel(MaterialIcon::devices, &OrvuColors::primary, 20, this));
    heading->addWidget(
        new OrvuLabel(tr("Uploads in progress on other devices"), &OrvuColors::textPrimary, 14.5, QFont::Bold, this));
    heading->addStretch(1);
    m_list->addLayout(heading);
    hide();
}

void RemoteUploadsBar::setWindowWidth(int width) {
    m_narrow = width < kOneLineFrom;
    for (RemoteRow* row : std::as_const(m_rows))
        row->setNarrow(m_narrow);
}

void RemoteUploadsBar::setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow) {
    // Staleness is judged against the portal's clock of the last poll, so a skewed local clock does not matter.
    const QDateTime now = serverNow.value_or(QDateTime::currentDateTime());
    while (m_rows.size() > uploads.size())
        delete m_rows.takeLast();
    while (m_rows.size() < uploads.size()) {
        auto* row = new RemoteRow(this);
        row->setNarrow(m_narrow);
        m_list->addWidget(row);
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < uploads.size(); ++i)
        m_rows[i]->setUpload(uploads[i], now);
    setVisible(!uploads.isEmpty());
}

void RemoteUploadsBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(withOpacity(c.primary, 0.5)), 1.5);
}

} // namespace loftbay
