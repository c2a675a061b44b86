#include "presentation/widgets/upload_progress_card.h"

#include <QVBoxLayout>

namespace loftbay {

UploadProgressCard::UploadProgressCard(QWidget* parent)
    : SectionCard(tr("Upload Progress"), nullptr, new QWidget(nullptr), parent) {
    m_list = new QVBoxLayout(child());
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
}

void UploadProgressCard::setWorkers(const QList<WorkerStats>& workers) {
    while (m_rows.size() > workers.size())
        delete m_rows.takeLast();
    while (m_rows.size() < workers.size()) {
        auto* row = new WorkerRow(child());
        m_list->addWidget(row);
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < workers.size(); ++i)
        m_rows[i]->setStats(workers[i]);
}

} // namespace loftbay
