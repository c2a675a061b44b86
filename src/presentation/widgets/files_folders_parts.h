#pragma once

#include "domain/portal_api.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFrame>
#include <QLayout>
#include <QList>
#include <functional>

class QVBoxLayout;

namespace loftbay {

class OrvuLabel;

// Lays its items out from left to right and starts a new line when the next one does not fit. An item wider
// than a whole line is narrowed to the line, down to its minimum width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int hSpacing = 0, int vSpacing = 0);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(QRect(0, 0, width, 0), false); }
    // One line holding every item; the minimum is the widest item.
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    int _arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> m_items;
    int m_hSpacing;
    int m_vSpacing;
};

// The path of the current folder: "Root", then " / " and one link per segment (the current folder's too).
// Each link calls onCrumb with its index, -1 for "Root". The parts flow onto further lines when needed.
class Breadcrumb : public QWidget {
    Q_OBJECT
public:
    explicit Breadcrumb(std::function<void(int)> onCrumb, QWidget* parent = nullptr);

    // Rebuilds the links only when the segments changed.
    void setSegments(const QStringList& segments);
    QList<QAbstractButton*> links() const { return m_links; }

private:
    std::function<void(int)> m_onCrumb;
    FlowLayout* m_flow;
    QStringList m_segments;
    QList<QAbstractButton*> m_links;
    bool m_built = false;
};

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

// The preview of a file: a black 16:9 area with a faded play symbol, the file's name at the bottom left and
// a close button at the top right. A click outside closes it too. Nothing is played or downloaded: the portal
// offers no way to fetch a file's bytes.
class FilePreviewDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 640;

    FilePreviewDialog(const QString& name, QWidget* context);
    QString name() const { return m_name; }
    QAbstractButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    QAbstractButton* m_close;
};

} // namespace loftbay
