/*
 * Declares the row widget for one worker, fed through setStats() and read back through its
 * getters.
 */
#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/labeled_progress_bar.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/pill.h"

#include <QFrame>
#include <QWidget>

namespace loftbay {

class WorkerRow : public QFrame {
    Q_OBJECT
public:
    explicit WorkerRow(QWidget* parent = nullptr);
    void setStats(const WorkerStats& stats);
    // Holds default values until the first setStats() call.
    const WorkerStats& stats() const { return m_stats; }
    QString titleText() const;
    QString figuresText() const; // "done/planned | percent | speed"
    bool showsStalled() const;
    LabeledProgressBar* bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkerStats m_stats;
    // True until the first setStats(), which must fill the labels whatever the stats are.
    bool m_first = true;
    OrvuLabel* m_title;
    OrvuLabel* m_counts;
    OrvuLabel* m_percent;
    OrvuLabel* m_speed;
    Pill* m_stalled;
    LabeledProgressBar* m_bar;
};

} // namespace loftbay
