#pragma once

#include <QAbstractButton>
#include <QSize>
#include <QString>
#include <QWidget>

namespace loftbay {

// A borderless button whose label is drawn in the link colour: the dialogs' "Cancel" and "Close".
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace loftbay
