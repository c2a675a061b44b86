/*
 * Paints a file's preview as a black popup and lays a self-painting close button over it. The
 * constructor settles size and position once; paintEvent then draws the symbol and the name from
 * those fixed measures.
 */
#include "presentation/widgets/file_preview_dialog.h"

#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QCoreApplication>
#include <QPainter>

namespace loftbay {

namespace {

constexpr char16_t kPlayCircleOutline = 0xE039;

// The preview's close button: a white cross on the black area, in both themes.
class WhiteCloseButton : public QAbstractButton {
public:
    explicit WhiteCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QCoreApplication::translate("FilePreviewDialog", "Close"));
        setPlainToolTip(this, QCoreApplication::translate("FilePreviewDialog", "Close"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }
    QSize sizeHint() const override { return {36, 36}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || hasFocus() || isDown()) {
            QColor tint(Qt::white);
            tint.setAlphaF(isDown() ? 0.25 : 0.15);
            // A radius of half the width turns the 36 by 36 tint into a circle of radius 18.
            fillRounded(p, rect(), width() / 2.0, tint);
        }
        p.setFont(iconFont(22));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(MaterialIcon::close)));
    }
};

} // namespace

FilePreviewDialog::FilePreviewDialog(const QString& name, QWidget* context)
    // A child of the widget that opened it, so that it goes with that widget's screen; centred over its window.
    : QDialog(context, Qt::Popup | Qt::FramelessWindowHint), m_name(name) {
    // The dialog deletes itself on closing, so the opener need not keep it and must not use a
    // plain pointer to it afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(plainWindowTitle(name));
    // Multiplied before dividing, since 9 / 16 alone is 0 in integers: 640 * 9 / 16 gives a height
    // of 360.
    setFixedSize(kWidth, kWidth * 9 / 16);
    auto* button = new WhiteCloseButton(this);
    // This puts the button at x = 640 - 36 - 4 = 600. It relies on the fixed size set above, as
    // nothing moves it later.
    button->move(width() - button->sizeHint().width() - 4, 4);
    button->resize(button->sizeHint());
    connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
    m_close = button;
    // Without a context there is no window to centre over, and the position is left to Qt.
    if (QWidget* host = context ? context->window() : nullptr)
        move(host->geometry().center() - QPoint(width() / 2, height() / 2));
}

void FilePreviewDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    p.setRenderHint(QPainter::TextAntialiasing);
    QColor faded(Qt::white);
    faded.setAlphaF(0.54);
    p.setPen(faded);
    p.setFont(iconFont(72));
    p.drawText(rect(), Qt::AlignCenter, QString(QChar(kPlayCircleOutline)));
    QColor label(Qt::white);
    label.setAlphaF(0.7);
    p.setPen(label);
    const QFont font = orvuFont(13);
    p.setFont(font);
    // The name's strip is 640 - 32 = 608 wide, with 16 pixels free at either side and 12 below. A
    // longer name loses its middle, so its extension stays readable.
    const QRect line(16, height() - 12 - QFontMetrics(font).height(), width() - 32, QFontMetrics(font).height());
    // Drawn as text, never read as markup.
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(m_name, Qt::ElideMiddle, line.width()));
}

} // namespace loftbay
