#include "presentation/widgets/resumable_bar.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <optional>
#include <utility>

namespace loftbay {

ResumableBar::ResumableBar(DashboardController& controller, Notify notify, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_notify(std::move(notify)) {
    m_list = new QVBoxLayout(this);
    m_list->setContentsMargins(18, 14, 18, 14);
    m_list->setSpacing(12);
    hide();
}

void ResumableBar::setWindowWidth(int width) {
    m_narrow = width < ResumableRow::kOneLineFrom;
    for (ResumableRow* row : std::as_const(m_rows))
        row->setNarrow(m_narrow);
}

void ResumableBar::setState(const QList<ResumableUpload>& resumables, bool uploading) {
    m_uploading = uploading;
    while (m_rows.size() > resumables.size())
        delete m_rows.takeLast();
    while (m_rows.size() < resumables.size()) {
        auto* row = new ResumableRow(this);
        row->setNarrow(m_narrow);
        connect(row, &ResumableRow::resumeRequested, this, &ResumableBar::_resume);
        connect(row, &ResumableRow::deleteRequested, this, &ResumableBar::_delete);
        connect(row, &ResumableRow::startOverRequested, this, &ResumableBar::_startOver);
        m_list->addWidget(row);
        m_rows.append(row);
    }
    for (qsizetype i = 0; i < resumables.size(); ++i)
        m_rows[i]->setRow(resumables[i], i == 0, !uploading);
    setVisible(!resumables.isEmpty());
}

void ResumableBar::_resume(const ResumableUpload& upload) {
    if (m_uploading)
        return;
    QString path = upload.localPath.value_or(QString());
    if (path.isEmpty()) {
        QPointer<ResumableBar> self(this);
        path = FilePickers::file(window(), plainWindowTitle(tr("Locate %1").arg(upload.originalName)));
        if (!self || path.isEmpty())
            return;
    }
    auto run = [](QPointer<ResumableBar> self, DashboardController* controller, ResumableUpload upload,
                  QString path) -> QCoro::Task<> {
        const std::optional<QString> refusal = co_await controller->resume(upload, path);
        if (refusal && self && self->isVisible() && self->m_notify)
            self->m_notify(*refusal);
    };
    m_controller.start(run(QPointer<ResumableBar>(this), &m_controller, upload, path), "resuming an upload");
}

void ResumableBar::_delete(const ResumableUpload& upload) {
    // The row may be refilled by a refresh while the question is open: the answer acts on this upload.
    const ResumableUpload target = upload;
    QPointer<ResumableBar> self(this);
    const bool yes = confirm(this, tr("Remove \"%1\" and its partial data from the server?").arg(target.originalName),
                             tr("Delete upload"));
    if (!yes || !self)
        return;
    m_controller.start(m_controller.deleteResumable(target), "deleting an upload");
}

void ResumableBar::_startOver(const ResumableUpload& upload) {
    if (m_uploading)
        return;
    auto run = [](QPointer<ResumableBar> self, DashboardController* controller,
                  ResumableUpload upload) -> QCoro::Task<> {
        const std::optional<QString> refusal = co_await controller->startOver(upload);
        if (refusal && self && self->isVisible() && self->m_notify)
            self->m_notify(*refusal);
    };
    m_controller.start(run(QPointer<ResumableBar>(this), &m_controller, upload), "starting an upload over");
}

void ResumableBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.border));
}

} // namespace loftbay
