/*
 * Shows one upload from another device as a name, a progress bar and a wrapped detail text.
 * setUpload works out the texts and the bar colour from the upload and the given time, and the two
 * free functions build the detail line with its state word. setNarrow switches between one line
 * and a stack by placing the same three widgets again in one grid, so the content survives a
 * change of mode.
 */
#include "presentation/widgets/remote_row.h"

#include "presentation/widgets/plain_text.h"
#include "util/format.h"

#include <QCoreApplication>
#include <QGridLayout>

namespace loftbay {

QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now) {
    // Finalizing is tested first, so an upload in that state is not called stalled, however old
    // its heartbeat is.
    if (upload.status == QLatin1String("finalizing"))
        return QCoreApplication::translate("RemoteRow", "Finalizing");
    if (upload.isStale(now))
        return QCoreApplication::translate("RemoteRow", "Stalled (no heartbeat)");
    return QCoreApplication::translate("RemoteRow", "Uploading");
}

QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now) {
    const bool finalizing = upload.status == QLatin1String("finalizing");
    const bool stale = !finalizing && upload.isStale(now);
    QString line =
        fmtBytes(upload.bytesReceived) + QStringLiteral(" / ") + fmtBytes(upload.size) + QStringLiteral("  \u2022  ") +
        remoteStateWord(upload, now) + QCoreApplication::translate("RemoteRow", "  \u2022  by ") +
        (upload.userEmail.isEmpty() ? QCoreApplication::translate("RemoteRow", "another device") : upload.userEmail);
    if (!upload.folder.isEmpty())
        line += QCoreApplication::translate("RemoteRow", " in ") + upload.folder;
    // A stalled upload's last speed says nothing about now, and a speed of 0 is left out as well.
    if (!stale && upload.speedMbps > 0)
        line += QStringLiteral("  \u2022  ") + fmtMbps(upload.speedMbps);
    return line;
}

RemoteRow::RemoteRow(QWidget* parent) : QWidget(parent) {
    m_name = new ElidedLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::DemiBold, this);
    m_bar = new LabeledProgressBar(14, true, this);
    m_detail = new ClampedText(&OrvuColors::textSecondary, 12.5, 2, this);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(6);
    _arrange();
}

void RemoteRow::setUpload(const RemoteUpload& upload, const QDateTime& now) {
    const QString name = upload.originalName.isEmpty() ? upload.storedName : upload.originalName;
    m_name->setText(name);
    setPlainToolTip(m_name, name);
    const bool stale = upload.status != QLatin1String("finalizing") && upload.isStale(now);
    m_bar->setFill(stale ? &OrvuColors::warning : &OrvuColors::primary);
    m_bar->setValue(upload.fraction());
    m_detail->setText(remoteDetailLine(upload, now));
}

void RemoteRow::setNarrow(bool narrow) {
    if (narrow == m_narrow && m_arranged)
        return;
    m_narrow = narrow;
    _arrange();
}

void RemoteRow::_arrange() {
    m_arranged = true;
    // takeAt gives up ownership of the layout item, so it is deleted here; the widgets belong to
    // the row and stay alive to be added again.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // Stretch factors outlast the items: without the reset, columns 1 and 2 would keep their 3 and
    // 5 in narrow mode and take width from the stack.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 0);
    if (m_narrow) {
        m_grid->addWidget(m_name, 0, 0);
        m_grid->addWidget(m_bar, 1, 0);
        m_grid->addWidget(m_detail, 2, 0);
        m_grid->setColumnStretch(0, 1);
        m_detail->setMaxLines(4);
    } else {
        m_grid->addWidget(m_name, 0, 0, Qt::AlignVCenter);
        m_grid->addWidget(m_bar, 0, 1, Qt::AlignVCenter);
        m_grid->addWidget(m_detail, 0, 2, Qt::AlignVCenter);
        m_grid->setColumnStretch(0, 3);
        m_grid->setColumnStretch(1, 3);
        m_grid->setColumnStretch(2, 5);
        m_detail->setMaxLines(2);
    }
}

QString RemoteRow::nameText() const {
    return m_name->text();
}

QString RemoteRow::detailText() const {
    return m_detail->text();
}

} // namespace loftbay
