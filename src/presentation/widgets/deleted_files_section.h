#pragma once

#include "domain/portal_api.h"

#include <QAbstractButton>
#include <QFrame>
#include <QList>
#include <QStringList>
#include <functional>

class QVBoxLayout;

namespace loftbay {

class OrvuLabel;

// The collapsible list of deleted files under the listing. The whole header toggles it; the count shows even
// when it is 0. Rows are kept and refilled; they exist only while expanded.
class DeletedFilesSection : public QFrame {
    Q_OBJECT
public:
    explicit DeletedFilesSection(std::function<void()> onToggle, QWidget* parent = nullptr);

    void setState(const QList<DeletedFile>& deleted, bool expanded);
    QAbstractButton* header() const { return m_header; }
    QString countText() const;
    // The rows shown, each as "name|size|deleted date".
    QStringList rowTexts() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractButton* m_header;
    OrvuLabel* m_chevron;
    OrvuLabel* m_count;
    QWidget* m_rowsBox;
    QVBoxLayout* m_rows;
    QList<QWidget*> m_rowWidgets;
    QList<DeletedFile> m_shown;
};

} // namespace loftbay
