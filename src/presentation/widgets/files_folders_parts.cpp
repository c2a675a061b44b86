/*
 * Builds the smaller pieces of the folder listing: a wrapping layout, the path links that use it,
 * the collapsible list of deleted files and the preview window. Input goes one way and state the
 * other: a click only runs the callback given to the constructor, and the widgets change when
 * their owner calls setSegments or setState. Both setters compare with what they last showed, so
 * repeating a state leaves the existing child widgets in place. The buttons paint themselves from
 * the theme's colours, and their helper classes stay private to this source because callers see
 * them as QAbstractButton or QWidget.
 */
#include "presentation/widgets/files_folders_parts.h"

#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace loftbay {

namespace {

constexpr char16_t kChevronRight = 0xE5CC;
constexpr char16_t kPlayCircleOutline = 0xE039;

// An underlined link in the link colour; part of the breadcrumb.
class CrumbLink : public QAbstractButton {
public:
    CrumbLink(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        // Has to follow setText, which derives a shortcut from an "&" in the text and would set it
        // again.
        setShortcut(QKeySequence()); // an "&" in a folder name is a character, not a keyboard shortcut
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint when the pointer enters or leaves, which paintEvent needs because it
        // reads underMouse().
        setAttribute(Qt::WA_Hover);
    }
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
    // Shared by sizeHint and paintEvent: the widget's own font is never set to this one, so
    // measuring with font() would give a size that does not match the drawn text.
    static QFont _font() {
        QFont font = orvuFont(13.5, QFont::Medium);
        font.setUnderline(true);
        return font;
    }
};

// The preview's close button: a white cross on the black area, in both themes.
class WhiteCloseButton : public QAbstractButton {
public:
    explicit WhiteCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setAccessibleName(QStringLiteral("Close"));
        setPlainToolTip(this, QStringLiteral("Close"));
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
            // Pressed is stronger than hovered or focused. With the 36 by 36 size hint the radius
            // of half the width is 18, which makes the tint a circle.
            tint.setAlphaF(isDown() ? 0.25 : 0.15);
            fillRounded(p, rect(), width() / 2.0, tint);
        }
        p.setFont(iconFont(22));
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(MaterialIcon::close)));
    }
};

// One deleted file: icon, name, size and when it was deleted, under a line.
class DeletedRow : public QWidget {
public:
    explicit DeletedRow(QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 9, 14, 9);
        row->setSpacing(10);
        row->addWidget(iconLabel(MaterialIcon::deleteForever, &OrvuColors::textTertiary, 18, this));
        m_name = new ElidedLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, this);
        // The stretch gives the name all spare width, which keeps size and date at the right edge.
        row->addWidget(m_name, 1);
        m_size = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
        row->addWidget(m_size);
        m_when = new OrvuLabel(QString(), &OrvuColors::textTertiary, 12.5, QFont::Normal, this);
        row->addWidget(m_when);
    }
    void setFile(const DeletedFile& file) {
        m_name->setText(file.originalName);
        m_size->setText(fmtBytes(file.size));
        m_when->setText(QStringLiteral("deleted ") + fmtDate(file.deletedAt));
    }
    QString text() const { return m_name->text() + '|' + m_size->text() + '|' + m_when->text(); }

protected:
    // The line is at the top of the row, so the first row's line also separates the list from the
    // header.
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, 0, width(), 1), argb(OrvuThemeX::orvu(this).border));
    }

private:
    ElidedLabel* m_name;
    OrvuLabel* m_size;
    OrvuLabel* m_when;
};

// The section's header: a flat button that lays out its own labels.
class HeaderButton : public QAbstractButton {
public:
    explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(QStringLiteral("Deleted Files"));
    }
    // Invalid until a layout is attached, which DeletedFilesSection does right after creating the
    // button.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves painting to its subclasses. Only the focus tint is drawn here, since
    // the labels are child widgets that paint themselves.
    void paintEvent(QPaintEvent*) override {
        if (hasFocus()) {
            QPainter p(this);
            fillRounded(p, rect(), 10, argb(withOpacity(OrvuThemeX::orvu(this).primary, 0.08)));
        }
    }
};

} // namespace

// ---- FlowLayout ----

FlowLayout::FlowLayout(QWidget* parent, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // takeAt returns null once the list is empty, which ends the loop. Deleting an item does not
    // delete its widget; that belongs to the parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

// QLayout::addWidget ends up here with an item wrapping the widget. The layout owns the item until
// takeAt hands it out.
void FlowLayout::addItem(QLayoutItem* item) {
    m_items.append(item);
}

// The caller becomes the owner of the item. Null for an index out of range is what the draining
// loops in the destructor and in setSegments stop on.
QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    QSize size(0, 0);
    // Counts the items that take part, because spacing goes only between those: widths 40, 50 and
    // 30 with a spacing of 8 give 120 + 2 * 8 = 136. Hidden widgets count as empty and add neither
    // width nor spacing.
    int shown = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        size.rwidth() += hint.width();
        size.setHeight(std::max(size.height(), hint.height()));
        ++shown;
    }
    size.rwidth() += std::max(0, shown - 1) * m_hSpacing;
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const {
    QSize size(0, 0);
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Placement runs the same pass as heightForWidth, so the height promised for a width is the
    // height used.
    _arrange(rect, true);
}

// Walks the items once and returns the height they need, margins included; with apply false
// nothing is moved. Example: in an area 100 wide with a spacing of 10, items of 60 and 50 take two
// lines, because the second would start at 70 and end at 120.
int FlowLayout::_arrange(const QRect& rect, bool apply) const {
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        // An item wider than the whole line gets the line, if it can be that narrow.
        hint.setWidth(std::max(std::min(hint.width(), area.width()), item->minimumSize().width()));
        // The first item of a line is never wrapped, or one that is too wide would leave an empty
        // line above it. The + 1 is there because QRect::right() is left + width - 1.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_vSpacing;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_hSpacing;
        lineHeight = std::max(lineHeight, hint.height());
    }
    // y already contains the top margin through area, so only the bottom one is added; subtracting
    // rect.y() turns the position into a height.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

// ---- Breadcrumb ----

Breadcrumb::Breadcrumb(std::function<void(int)> onCrumb, QWidget* parent)
    : QWidget(parent), m_onCrumb(std::move(onCrumb)), m_flow(new FlowLayout(this, 0, 2)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Builds the "Root" link at once, so links() is never empty after construction.
    setSegments({});
}

void Breadcrumb::setSegments(const QStringList& segments) {
    // m_built lets the constructor's call through: its empty list equals the initial m_segments
    // and would otherwise be skipped.
    if (m_built && segments == m_segments)
        return;
    m_built = true;
    m_segments = segments;
    while (QLayoutItem* item = m_flow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, so the old part is hidden now to keep it from
            // showing among the new ones.
            w->hide();
            w->deleteLater(); // a link may be in the middle of its own click
        }
        delete item;
    }
    // The old links are about to be deleted, and links() must not hand out pointers to them.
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
    // Segments "a" and "b" give Root (-1), a (0) and b (1), with a separator before each of the
    // last two.
    addLink(QStringLiteral("Root"), -1);
    for (int i = 0; i < segments.size(); ++i) {
        auto* separator = new OrvuLabel(QStringLiteral(" / "), &OrvuColors::textSecondary, 13.5, QFont::Normal, this);
        // The flow puts items at the top of their line without stretching them, so the separator
        // takes the height of a link. The first link exists by now, since "Root" was added above.
        separator->setFixedHeight(m_links.first()->sizeHint().height());
        m_flow->addWidget(separator);
        addLink(segments[i], i);
    }
    updateGeometry();
}

// ---- DeletedFilesSection ----

DeletedFilesSection::DeletedFilesSection(std::function<void()> onToggle, QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new HeaderButton(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    m_chevron = iconLabel(kChevronRight, &OrvuColors::textSecondary, 20, header);
    row->addWidget(m_chevron);
    row->addWidget(new OrvuLabel(QStringLiteral("Deleted Files"), &OrvuColors::textPrimary, 14, QFont::Bold, header));
    m_count = new OrvuLabel(QStringLiteral("(0)"), &OrvuColors::textSecondary, 12.5, QFont::Normal, header);
    row->addWidget(m_count);
    row->addStretch(1);
    // Without this the labels would receive the mouse, and hover and clicks would not reach the
    // header as a whole. It must come after all labels are created, as it covers just the children
    // present now.
    for (QWidget* child : header->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The section does not expand itself: the owner changes its state and answers with setState.
    connect(header, &QAbstractButton::clicked, this, [onToggle = std::move(onToggle)] {
        if (onToggle)
            onToggle();
    });
    m_header = header;
    column->addWidget(header);
    m_rowsBox = new QWidget(this);
    m_rows = new QVBoxLayout(m_rowsBox);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(0);
    m_rowsBox->hide();
    column->addWidget(m_rowsBox);
}

void DeletedFilesSection::setState(const QList<DeletedFile>& deleted, bool expanded) {
    const QString count = QStringLiteral("(%1)").arg(deleted.size());
    if (m_count->text() != count)
        m_count->setText(count);
    const QString glyph(QChar(expanded ? MaterialIcon::expandMore : kChevronRight));
    if (m_chevron->text() != glyph)
        m_chevron->setText(glyph);
    // Collapsed is treated as an empty list, so collapsing deletes the rows and expanding builds
    // them again.
    const QList<DeletedFile> shown = expanded ? deleted : QList<DeletedFile>{};
    // Going from five shown files to three deletes the last two rows and refills the other three.
    // An unchanged list touches no row.
    if (shown != m_shown) {
        // Rows are kept and refilled; only a change of count adds or removes some.
        while (m_rowWidgets.size() > shown.size())
            delete m_rowWidgets.takeLast();
        while (m_rowWidgets.size() < shown.size()) {
            auto* row = new DeletedRow(m_rowsBox);
            m_rows->addWidget(row);
            m_rowWidgets.append(row);
        }
        // The cast holds because only DeletedRow objects are ever put into m_rowWidgets.
        for (int i = 0; i < shown.size(); ++i)
            static_cast<DeletedRow*>(m_rowWidgets[i])->setFile(shown[i]);
        m_shown = shown;
    }
    // Expanded with nothing deleted shows the header and its "(0)" alone.
    m_rowsBox->setVisible(expanded && !shown.isEmpty());
}

QString DeletedFilesSection::countText() const {
    return m_count->text();
}

QStringList DeletedFilesSection::rowTexts() const {
    QStringList texts;
    // isHidden() asks about this box's own flag; isVisible() would also be false while a parent
    // window is not shown yet.
    if (m_rowsBox->isHidden())
        return texts;
    for (QWidget* row : m_rowWidgets)
        texts.append(static_cast<DeletedRow*>(row)->text());
    return texts;
}

void DeletedFilesSection::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    fillRounded(p, rect(), 10, argb(c.bgPrimary), argb(c.border));
}

// ---- FilePreviewDialog ----

FilePreviewDialog::FilePreviewDialog(const QString& name, QWidget* context)
    : QDialog(context ? context->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint), m_name(name) {
    // The dialog deletes itself when closed, so its creator must neither delete it afterwards nor
    // keep a plain pointer past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(plainWindowTitle(name));
    // 640 * 9 / 16 = 360. Comes before the button is placed, which reads width(): 640 - 36 - 4
    // puts it at x = 600.
    setFixedSize(kWidth, kWidth * 9 / 16);
    auto* button = new WhiteCloseButton(this);
    button->move(width() - button->sizeHint().width() - 4, 4);
    button->resize(button->sizeHint());
    connect(button, &QAbstractButton::clicked, this, &QDialog::reject);
    m_close = button;
    // Centred over the window that holds the context widget. Without a context there is no parent,
    // and the position is left to the platform.
    if (QWidget* host = parentWidget())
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
    // One text line, 16 from either side and 12 above the bottom edge, which leaves 608 for the
    // name. A longer name is cut in the middle, so its beginning and its extension stay readable.
    const QRect line(16, height() - 12 - QFontMetrics(font).height(), width() - 32, QFontMetrics(font).height());
    // Drawn as text, never read as markup.
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(font).elidedText(m_name, Qt::ElideMiddle, line.width()));
}

} // namespace loftbay
