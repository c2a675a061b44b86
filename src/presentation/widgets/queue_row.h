/*
 * Declares a widget for one entry of a queue, which keeps its own copy of a QueueItem beside
 * pointers to the child widgets made for it.
 */
#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/labeled_progress_bar.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/pill.h"

#include <QWidget>

namespace loftbay {

class QueueRow : public QWidget {
    Q_OBJECT
public:
    explicit QueueRow(QWidget* parent = nullptr);
    void setItem(const QueueItem& item, bool last);
    // A reference into the row, so a caller that may outlive the row must copy it.
    const QueueItem& item() const { return m_item; }
    QString iconText() const;
    Pill* pill() const { return m_pill; }
    LabeledProgressBar* bar() const { return m_bar; }
    ElidedLabel* nameLabel() const { return m_name; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QueueItem m_item;
    bool m_last = false;
    bool m_first = true;
    // The pointers have no default value, so the constructor has to set them.
    OrvuLabel* m_icon;
    ElidedLabel* m_name;
    OrvuLabel* m_size;
    QWidget* m_progressColumn;
    LabeledProgressBar* m_bar;
    QWidget* m_pillColumn;
    Pill* m_pill;
};

} // namespace loftbay
