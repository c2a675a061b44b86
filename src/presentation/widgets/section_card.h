#pragma once

#include "presentation/widgets/orvu_label.h"

#include <QFrame>
#include <QString>
#include <QWidget>

namespace loftbay {

// A titled card: the title (and an optional trailing view at the right end) over the child, which spans the
// card's width.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    SectionCard(const QString& title, QWidget* trailing, QWidget* child, QWidget* parent = nullptr);

    QString title() const;
    QWidget* trailing() const { return m_trailing; }
    QWidget* child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrvuLabel* m_title;
    QWidget* m_trailing;
    QWidget* m_child;
};

} // namespace loftbay
