#pragma once

#include <QAbstractButton>
#include <QDialog>

namespace loftbay {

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
