/*
 * Shows a folder path as a flowing row of links, rebuilt whole whenever the path changes.
 * setSegments() empties the layout, then adds the "Root" link and a separator and link per
 * segment; a click passes the link's index to the callback given at construction. That callback
 * may lead straight back into setSegments(), so old links are deleted later rather than at once.
 */
#include "presentation/widgets/breadcrumb.h"

#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <utility>

namespace loftbay {

namespace {

// An underlined link in the link colour; part of the breadcrumb.
class CrumbLink : public QAbstractButton {
public:
    CrumbLink(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setShortcut(QKeySequence()); // an "&" in a folder name is a character, not a keyboard shortcut
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
    }
    // Measured with the same font that paintEvent() draws with; the extra pixels leave room for
    // the rounded highlight around the text.
    QSize sizeHint() const override {
        const QFontMetrics metrics(_font());
        return {metrics.horizontalAdvance(text()) + 4, metrics.height() + 6};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        if (hasFocus() || underMouse())
            fillRounded(p, rect(), 4, argb(withOpacity(c.primary, 0.10)));
        p.setFont(_font());
        p.setPen(argb(c.primaryText));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    static QFont _font() {
        QFont font = orvuFont(13.5, QFont::Medium);
        font.setUnderline(true);
        return font;
    }
};

} // namespace

Breadcrumb::Breadcrumb(std::function<void(int)> onCrumb, QWidget* parent)
    : QWidget(parent), m_onCrumb(std::move(onCrumb)), m_flow(new FlowLayout(this, 0, 2)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Shows "Root" from the start. m_built is still false here, so the empty list is not mistaken
    // for an unchanged path.
    setSegments({});
}

void Breadcrumb::setSegments(const QStringList& segments) {
    if (m_built && segments == m_segments)
        return;
    m_built = true;
    m_segments = segments;
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old link is hidden now to keep it from
            // showing among the new ones.
            w->hide();
            w->deleteLater(); // a link may be in the middle of its own click
        }
        // takeAt() hands over the layout item, and deleting it does not delete its widget; both
        // need their own release.
        delete item;
    }
    m_links.clear();
    auto addLink = [this](const QString& text, int index) {
        auto* link = new CrumbLink(text, this);
        connect(link, &QAbstractButton::clicked, this, [this, index] {
            if (m_onCrumb)
                m_onCrumb(index);
        });
        m_flow->addWidget(link);
        m_links.append(link);
    };
    // The root must come first: the separators below take their height from m_links.first(). For
    // the path a / b the indexes are -1, 0 and 1.
    addLink(tr("Root"), -1);
    for (int i = 0; i < segments.size(); ++i) {
        auto* separator = new OrvuLabel(QStringLiteral(" / "), &OrvuColors::textSecondary, 13.5, QFont::Normal, this);
        separator->setFixedHeight(m_links.first()->sizeHint().height());
        m_flow->addWidget(separator);
        addLink(segments[i], i);
    }
    updateGeometry();
}

} // namespace loftbay
