/*
 * Shows the upload settings in a child widget that covers the whole window, with the visible panel
 * inside it and the rest acting as a backdrop. Opening stores the button, places the panel by it
 * and takes the focus; an event filter on the window places it again after a resize. A choice goes
 * to the controller, and the rows change when the resulting state comes back through setState.
 */
#include "presentation/widgets/settings_popover.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

namespace loftbay {

namespace {

// Paints the panel and its shadow in one widget, so the widget is 6 pixels larger on each side
// than the panel it shows.
class PopoverPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Three translucent layers with insets 0, 2 and 4 lie over each other, so the shadow
        // darkens towards the panel.
        for (int i = 6; i > 0; i -= 2) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 10));
            p.drawRoundedRect(QRectF(rect()).adjusted(6 - i, 6 - i, i - 6, i - 6), 12, 12);
        }
        p.setPen(QPen(argb(c.border), 1));
        p.setBrush(argb(c.bgSecondary));
        p.drawRoundedRect(QRectF(rect()).adjusted(6.5, 6.5, -6.5, -6.5), 10, 10);
    }
};

} // namespace

SettingsPopover::SettingsPopover(DashboardController& controller, QWidget* window)
    : QWidget(window), m_controller(controller) {
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new PopoverPanel(this);
    auto* column = new QVBoxLayout(m_panel);
    // The margins include the 6 shadow pixels: the content sits 16 from the drawn edge at the
    // sides and 12 at top and bottom.
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(12);
    column->addWidget(new OrvuLabel(tr("Upload settings"), &OrvuColors::textPrimary, 14, QFont::Bold, m_panel));
    m_concurrency = new SettingRow(
        tr("Concurrency:"), QString(),
        [this](int value) {
            // The whole settings are copied first, so that the other setting keeps its value.
            UploadSettings settings = m_controller.state().settings;
            settings.concurrency = value;
            m_controller.setSettings(settings);
        },
        m_panel);
    m_chunk = new SettingRow(
        tr("Chunk size:"), tr("MiB"),
        [this](int value) {
            UploadSettings settings = m_controller.state().settings;
            settings.chunkMiB = value;
            m_controller.setSettings(settings);
        },
        m_panel);
    column->addWidget(m_concurrency);
    column->addWidget(m_chunk);
    window->installEventFilter(this);
    // Files dragged in while it is open go to the drop area beneath, not to the backdrop.
    setAcceptDrops(true);
    hide();
}

void SettingsPopover::dragEnterEvent(QDragEnterEvent* event) {
    hide();
    event->ignore();
}

void SettingsPopover::setState(const DashboardState& state) {
    m_concurrency->setChoices(state.concurrencyChoices, state.settings.concurrency);
    m_chunk->setChoices(state.chunkChoices, state.settings.chunkMiB);
    // New choices can change the panel's size. While hidden this can wait, as open places the
    // panel anyway.
    if (isVisible())
        _place();
}

void SettingsPopover::open(QWidget* button) {
    m_anchor = button;
    _place();
    show();
    raise();
    // With the focus in this layer, Escape reaches keyPressEvent.
    setFocus();
}

void SettingsPopover::_place() {
    QWidget* window = parentWidget();
    setGeometry(window->rect());
    m_panel->adjustSize();
    if (!m_anchor)
        return;
    // The panel is drawn with a 6-pixel shadow margin; its visible corner sits 10 above the button's.
    const QPoint topRight = m_anchor->mapTo(window, QPoint(m_anchor->width(), 0));
    // With the button's top-right corner at (800, 500), corner is (806, 496). A panel of 300 by
    // 150 then starts at (506, 346), and its drawn edges end at x 800 and y 490.
    QPoint corner(topRight.x() + 6, topRight.y() - 10 + 6);
    QRect panel(QPoint(corner.x() - m_panel->width(), corner.y() - m_panel->height()), m_panel->size());
    // In a small window the top left of the panel stays in view, at the cost of the distance to
    // the button.
    panel.moveLeft(std::max(0, panel.left()));
    panel.moveTop(std::max(0, panel.top()));
    m_panel->setGeometry(panel);
}

// A press on a bare part of the panel is passed up to this parent as well, hence the test of the
// position.
void SettingsPopover::mousePressEvent(QMouseEvent* event) {
    // The backdrop: a click beside the panel closes the pop-over.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        hide();
}

void SettingsPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        if (m_anchor)
            m_anchor->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SettingsPopover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        _place();
    return QWidget::eventFilter(watched, event);
}

} // namespace loftbay
