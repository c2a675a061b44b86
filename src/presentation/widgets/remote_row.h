#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/clamped_text.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/labeled_progress_bar.h"

#include <QDateTime>
#include <QWidget>

class QGridLayout;

namespace loftbay {

class RemoteRow : public QWidget {
    Q_OBJECT
public:
    RemoteRow(QWidget* parent = nullptr);
    void setUpload(const RemoteUpload& upload, const QDateTime& now);
    void setNarrow(bool narrow);
    QString nameText() const;
    QString detailText() const;
    LabeledProgressBar* bar() const { return m_bar; }

private:
    void _arrange();
    bool m_narrow = false;
    bool m_arranged = false;
    ElidedLabel* m_name;
    LabeledProgressBar* m_bar;
    ClampedText* m_detail;
    QGridLayout* m_grid;
};

// The words of a remote upload's state: "Finalizing", "Stalled (no heartbeat)" or "Uploading".
QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now);

// Its detail line: received / size, the state word, who and where, the speed while it moves.
QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now);

} // namespace loftbay
