#pragma once

#include <QSize>
#include <QWidget>

namespace loftbay {

// Loftbay's own mark (the bundled image), `size` logical pixels square.
class GenericMark : public QWidget {
    Q_OBJECT
public:
    explicit GenericMark(int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

} // namespace loftbay
