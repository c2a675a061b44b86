#include "presentation/widgets/upload_files_card.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

namespace loftbay {

namespace {

const OrvuColors& colorsOf(const QWidget* widget) {
    return OrvuThemeX::orvu(widget);
}

QString hex(quint32 color) {
    return argb(color).name(QColor::HexRgb);
}

// The area that takes drops: tinted while something is dragged over it.
class DropArea : public QWidget {
public:
    explicit DropArea(QWidget* parent) : QWidget(parent) {
        setAcceptDrops(true);
        setMinimumHeight(190);
    }

    bool dragging() const { return m_dragging; }
    void setCard(UploadFilesCard* card) { m_card = card; }

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        _setDragging(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { _setDragging(false); }
    void dropEvent(QDropEvent* event) override {
        _setDragging(false);
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                paths.append(url.toLocalFile());
        event->acceptProposedAction();
        if (m_card)
            m_card->addPaths(paths);
    }
    void resizeEvent(QResizeEvent*) override {
        if (auto* button = findChild<QAbstractButton*>(QStringLiteral("settings")))
            button->move(width() - button->width() - 10, height() - button->height() - 10);
    }
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double border = m_dragging ? 2.5 : 1.5;
        QPen pen(argb(c.uploadAreaBorder), border);
        pen.setStyle(Qt::DashLine);
        pen.setDashPattern({5, 4});
        p.setPen(pen);
        p.setBrush(argb(m_dragging ? c.primaryTint : c.uploadAreaBg));
        const double inset = border / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
    }

private:
    void _setDragging(bool dragging) {
        if (dragging == m_dragging)
            return;
        m_dragging = dragging;
        update();
    }

    UploadFilesCard* m_card = nullptr;
    bool m_dragging = false;
};

// The thin rule in the accent colour between the destination and the prompt.
class AccentRule : public QWidget {
public:
    explicit AccentRule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), argb(colorsOf(this).accent)); }
};

// The round gear button in the drop area's corner.
class RoundIconButton : public QAbstractButton {
public:
    RoundIconButton(char16_t glyph, const QString& tip, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setAccessibleName(tip);
        setPlainToolTip(this, tip);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = argb(c.bgSecondary);
        if (underMouse() || isDown())
            fill = argb(c.primaryTint);
        p.setPen(QPen(argb(hasFocus() ? c.primary : c.border), 1));
        p.setBrush(fill);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        p.setFont(iconFont(18));
        p.setPen(argb(c.textSecondary));
        p.drawText(rect(), Qt::AlignCenter, QString(QChar(m_glyph)));
    }

private:
    char16_t m_glyph;
};

// One 40 by 26 cell of a segmented group.
class SegmentCell : public QAbstractButton {
public:
    SegmentCell(int value, bool first, bool last, QWidget* parent)
        : QAbstractButton(parent), m_first(first), m_last(last) {
        setText(QString::number(value));
        setAccessibleName(text());
        setFixedSize(40, 26);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        const double r = 6;
        // Rounded only on the outer ends of the group.
        path.moveTo(box.left() + (m_first ? r : 0), box.top());
        path.lineTo(box.right() - (m_last ? r : 0), box.top());
        if (m_last)
            path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r));
        path.lineTo(box.right(), box.bottom() - (m_last ? r : 0));
        if (m_last)
            path.quadTo(box.bottomRight(), QPointF(box.right() - r, box.bottom()));
        path.lineTo(box.left() + (m_first ? r : 0), box.bottom());
        if (m_first)
            path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r));
        path.lineTo(box.left(), box.top() + (m_first ? r : 0));
        if (m_first)
            path.quadTo(box.topLeft(), QPointF(box.left() + r, box.top()));
        path.closeSubpath();
        p.setPen(QPen(argb(hasFocus() ? c.primary : c.border), 1));
        p.setBrush(isChecked() ? argb(c.primary) : QColor(Qt::transparent));
        p.drawPath(path);
        p.setFont(orvuFont(12.5, isChecked() ? QFont::DemiBold : QFont::Normal));
        p.setPen(isChecked() ? QColor(Qt::white) : argb(c.textPrimary));
        p.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    bool m_first;
    bool m_last;
};

} // namespace

// ---- SettingRow ----

SettingRow::SettingRow(const QString& label, const QString& unit, std::function<void(int)> onChosen, QWidget* parent)
    : QWidget(parent), m_onChosen(std::move(onChosen)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = new OrvuLabel(label, &OrvuColors::textPrimary, 13, QFont::DemiBold, this);
    title->setFixedWidth(92);
    row->addWidget(title);
    m_group = new QWidget(this);
    auto* group = new QHBoxLayout(m_group);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(0);
    row->addWidget(m_group);
    if (!unit.isEmpty())
        row->addWidget(new OrvuLabel(unit, &OrvuColors::textSecondary, 12.5, QFont::Normal, this));
    row->addStretch(1);
}

void SettingRow::setChoices(const QList<int>& choices, int current) {
    if (choices != m_choices) {
        qDeleteAll(m_cells);
        m_cells.clear();
        m_choices = choices;
        for (qsizetype i = 0; i < choices.size(); ++i) {
            auto* cell = new SegmentCell(choices[i], i == 0, i == choices.size() - 1, m_group);
            const int value = choices[i];
            connect(cell, &QAbstractButton::clicked, this, [this, value] {
                // The cell shows the value the state holds, not the click.
                m_cells[m_choices.indexOf(value)]->setChecked(value == m_current);
                if (m_onChosen)
                    m_onChosen(value);
            });
            m_group->layout()->addWidget(cell);
            m_cells.append(cell);
        }
    }
    m_current = current;
    for (qsizetype i = 0; i < m_cells.size(); ++i)
        m_cells[i]->setChecked(m_choices[i] == current);
}

QAbstractButton* SettingRow::cell(int choice) const {
    const qsizetype index = m_choices.indexOf(choice);
    return index < 0 ? nullptr : m_cells[index];
}

// ---- SettingsPopover ----

namespace {

class PopoverPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = colorsOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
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
    column->setContentsMargins(22, 18, 22, 18);
    column->setSpacing(12);
    column->addWidget(
        new OrvuLabel(QStringLiteral("Upload settings"), &OrvuColors::textPrimary, 14, QFont::Bold, m_panel));
    m_concurrency = new SettingRow(
        QStringLiteral("Concurrency:"), QString(),
        [this](int value) {
            UploadSettings settings = m_controller.state().settings;
            settings.concurrency = value;
            m_controller.setSettings(settings);
        },
        m_panel);
    m_chunk = new SettingRow(
        QStringLiteral("Chunk size:"), QStringLiteral("MiB"),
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
    if (isVisible())
        _place();
}

void SettingsPopover::open(QWidget* button) {
    m_anchor = button;
    _place();
    show();
    raise();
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
    QPoint corner(topRight.x() + 6, topRight.y() - 10 + 6);
    QRect panel(QPoint(corner.x() - m_panel->width(), corner.y() - m_panel->height()), m_panel->size());
    panel.moveLeft(std::max(0, panel.left()));
    panel.moveTop(std::max(0, panel.top()));
    m_panel->setGeometry(panel);
}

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

// ---- UploadFilesCard ----

UploadFilesCard::UploadFilesCard(DashboardController& controller, QWidget* parent)
    : SectionCard(QStringLiteral("Upload Files"), nullptr, new DropArea(nullptr), parent), m_controller(controller) {
    auto* area = static_cast<DropArea*>(child());
    area->setCard(this);
    m_area = area;

    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(24, 22, 24, 26);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addStretch(1);
    heading->addWidget(iconLabel(MaterialIcon::folder, &OrvuColors::accent, 22, area));
    heading->addWidget(
        new OrvuLabel(QStringLiteral("Upload Destination:"), &OrvuColors::textPrimary, 15, QFont::DemiBold, area));
    heading->addStretch(1);
    column->addLayout(heading);

    m_destination = new OrvuDropdown<int>(
        -1, {},
        [this](const int& index) {
            if (index >= 0 && index < m_state.roots.size())
                m_controller.start(m_controller.selectRoot(m_state.roots[index]), "choosing the destination");
            // A choice the controller did not take snaps back to the destination in force.
            setState(m_controller.state());
        },
        480, MaterialIcon::storage, area);
    m_destination->setMinimumWidth(160);
    m_destination->setMaximumWidth(480);
    m_destination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_destination->setAccessibleName(QStringLiteral("Upload destination"));
    auto* destination = new QHBoxLayout;
    destination->addStretch(0);
    destination->addWidget(m_destination, 1);
    destination->addStretch(0);
    column->addLayout(destination);
    column->setAlignment(destination, Qt::AlignHCenter);

    auto* pathLine = new QHBoxLayout;
    pathLine->setSpacing(8);
    pathLine->addStretch(1);
    pathLine->addWidget(new OrvuLabel(QStringLiteral("Path:"), &OrvuColors::textSecondary, 13, QFont::Normal, area));
    m_path = new PathChip(QString(), 12.5, area);
    m_path->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    pathLine->addWidget(m_path, 0);
    pathLine->addStretch(1);
    column->addLayout(pathLine);

    column->addSpacing(4);
    column->addWidget(new AccentRule(area));
    column->addSpacing(4);

    // Our own fixed text with two links: the only rich text of the card.
    m_prompt = new QLabel(area);
    m_prompt->setTextFormat(Qt::RichText);
    m_prompt->setAlignment(Qt::AlignCenter);
    m_prompt->setWordWrap(true);
    m_prompt->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_prompt->setFocusPolicy(Qt::StrongFocus);
    m_prompt->setFont(orvuFont(14));
    connect(m_prompt, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("browse"))
            browseFiles();
        else if (link == QLatin1String("folder"))
            browseFolder();
    });
    column->addWidget(m_prompt);
    column->addStretch(1);

    m_settings = new RoundIconButton(MaterialIcon::settings, QStringLiteral("Advanced upload settings"), area);
    m_settings->setObjectName(QStringLiteral("settings"));
    connect(m_settings, &QAbstractButton::clicked, this, &UploadFilesCard::_togglePopover);

    _updatePrompt();
    setState(controller.state());
}

UploadFilesCard::~UploadFilesCard() {
    // The pop-over lives in the window's layer, not in the card.
    delete m_popover.data();
}

void UploadFilesCard::setState(const DashboardState& state) {
    m_state = state;
    QList<std::pair<int, QString>> items;
    int selected = -1;
    for (qsizetype i = 0; i < state.roots.size(); ++i) {
        items.append({int(i), state.roots[i].displayName});
        if (selected < 0 && state.roots[i] == state.selectedRoot)
            selected = int(i);
    }
    m_destination->setItems(items, selected);
    m_destination->setEnabled(!state.uploading);
    setPlainToolTip(m_destination, state.selectedRoot.displayName);
    m_path->setPath(state.selectedRoot.relativePath);
    if (m_popover)
        m_popover->setState(state);
}

void UploadFilesCard::setWindowWidth(int width) {
    const bool full = width >= kFullPromptFrom;
    if (full == m_fullPrompt)
        return;
    m_fullPrompt = full;
    _updatePrompt();
}

void UploadFilesCard::_updatePrompt() {
    const OrvuColors& c = colorsOf(this);
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; font-weight:700; text-decoration:underline\">"
                                        "%3</a>");
    const QString linkColor = hex(c.primaryText);
    QString html = QStringLiteral("<span style=\"color:%1\">").arg(hex(c.textSecondary));
    if (m_fullPrompt)
        html += QStringLiteral("<b style=\"color:%1\">Drag &amp; drop</b> file(s) here, or ").arg(hex(c.textPrimary));
    html += link.arg(QStringLiteral("browse"), linkColor, QStringLiteral("browse"));
    html += QStringLiteral(", or ");
    html += link.arg(QStringLiteral("folder"), linkColor, QStringLiteral("upload a folder"));
    html += QStringLiteral("</span>");
    if (m_prompt->text() != html)
        m_prompt->setText(html);
}

QString UploadFilesCard::promptText() const {
    return (m_fullPrompt ? QStringLiteral("Drag & drop file(s) here, or ") : QString()) +
           QStringLiteral("browse, or upload a folder");
}

bool UploadFilesCard::isDragging() const {
    return static_cast<DropArea*>(m_area)->dragging();
}

void UploadFilesCard::changeEvent(QEvent* event) {
    SectionCard::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _updatePrompt();
}

void UploadFilesCard::addPaths(const QStringList& paths) {
    QStringList folders;
    QStringList files;
    for (const QString& path : paths) {
        const QFileInfo entry(path);
        if (entry.isDir())
            folders.append(path);
        else if (entry.exists())
            files.append(path);
    }
    if (!files.isEmpty())
        m_controller.start(m_controller.enqueue(files), "queueing files");
    for (const QString& folder : std::as_const(folders))
        m_controller.start(m_controller.enqueueDirectory(folder), "uploading a folder");
}

void UploadFilesCard::browseFiles() {
    QPointer<UploadFilesCard> self(this);
    const QStringList paths = FilePickers::files(window(), QStringLiteral("Select files to upload"));
    if (self && !paths.isEmpty())
        addPaths(paths);
}

void UploadFilesCard::browseFolder() {
    QPointer<UploadFilesCard> self(this);
    const QString folder = FilePickers::folder(window());
    if (self && !folder.isEmpty())
        m_controller.start(m_controller.enqueueDirectory(folder), "uploading a folder");
}

void UploadFilesCard::_togglePopover() {
    if (!m_popover) {
        m_popover = new SettingsPopover(m_controller, window());
        m_popover->setState(m_state);
    }
    if (m_popover->isVisible())
        m_popover->hide();
    else
        m_popover->open(m_settings);
}

} // namespace loftbay
