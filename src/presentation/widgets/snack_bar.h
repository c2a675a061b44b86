#pragma once

#include <QTimer>
#include <QWidget>

namespace loftbay {

class OrvuLabel;

// A transient notice at the bottom of the screen. A new notice replaces the one shown; a click dismisses it.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownMs = 5000;

    explicit SnackBar(QWidget* parent);
    // The snack bar of the screen that holds `context`, or null when it has none.
    static SnackBar* of(const QWidget* context);
    void showNotice(const QString& text);
    QString text() const;
    // Keeps its place at the bottom centre of its parent.
    void place();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    OrvuLabel* m_text;
    QTimer m_timer;
};

} // namespace loftbay
