#include "presentation/widgets/upload_queue_card.h"

#include "presentation/widgets/painting.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/short_divider.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

namespace {

// The bordered box that holds the queue rows.
class RowBox : public QWidget {
public:
    explicit RowBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRounded(p, rect(), 8, Qt::transparent, argb(OrvuThemeX::orvu(this).border));
    }
};

QWidget* queueHeader(QWidget* parent, OrvuLabel** count, OrvuLabel** eta) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    *count = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*count);
    row->addWidget(new ShortDivider(14, box), 0, Qt::AlignVCenter);
    *eta = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*eta);
    return box;
}

} // namespace

UploadQueueCard::UploadQueueCard(QWidget* parent)
    : SectionCard(tr("Upload Queue"), queueHeader(nullptr, &m_count, &m_eta), new RowBox(nullptr), parent) {
    m_box = child();
    m_boxLayout = new QVBoxLayout(m_box);
    m_boxLayout->setContentsMargins(1, 1, 1, 1);
    m_boxLayout->setSpacing(0);
    setState({}, std::nullopt);
}

void UploadQueueCard::setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall) {
    const auto complete = std::count_if(queue.begin(), queue.end(),
                                        [](const QueueItem& item) { return item.status == QueueStatus::complete; });
    setLabelText(m_count, tr("(%1/%2 complete)").arg(complete).arg(queue.size()));
    const QString eta = overall && overall->eta ? fmtElapsed(*overall->eta) : QStringLiteral("\u2014");
    setLabelText(m_eta, tr("ETA: %1").arg(eta));

    // Rows are kept and refilled; only the difference in count is added or removed.
    while (m_rows.size() > queue.size())
        delete m_rows.takeLast();
    while (m_rows.size() < queue.size()) {
        auto* row = new QueueRow(m_box);
        m_boxLayout->addWidget(row);
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < queue.size(); ++i)
        m_rows[i]->setItem(queue[i], i == queue.size() - 1);
    m_box->setVisible(!queue.isEmpty());
}

QString UploadQueueCard::countText() const {
    return m_count->text();
}

QString UploadQueueCard::etaText() const {
    return m_eta->text();
}

} // namespace loftbay
