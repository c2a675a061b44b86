#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/resumable_row.h"

#include <QList>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace loftbay {

class DashboardController;

// Unfinished uploads that can be resumed or thrown away. Takes no space while there are none.
class ResumableBar : public QWidget {
    Q_OBJECT
public:
    // Shows a transient message at the bottom of the window.
    using Notify = std::function<void(const QString&)>;

    ResumableBar(DashboardController& controller, Notify notify, QWidget* parent = nullptr);
    void setState(const QList<ResumableUpload>& resumables, bool uploading);
    void setWindowWidth(int width);
    QList<ResumableRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _resume(const ResumableUpload& upload);
    void _delete(const ResumableUpload& upload);
    void _startOver(const ResumableUpload& upload);

    DashboardController& m_controller;
    Notify m_notify;
    bool m_narrow = false;
    bool m_uploading = false;
    QVBoxLayout* m_list;
    QList<ResumableRow*> m_rows;
};

} // namespace loftbay
