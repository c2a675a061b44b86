/*
 * Collects files and folders to upload, by drop or through the pickers, and shows where they will
 * go. Dropped paths and picked files meet in addPaths, which sorts them and hands them to the
 * controller as tasks; a picked folder goes to the controller directly. What is shown comes back
 * through setState, which refills the destination list, the path and, once it exists, the settings
 * pop-over. The prompt is separate: it is rebuilt when the window width crosses a limit or the
 * palette changes.
 */
#include "presentation/widgets/upload_files_card.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/plain_text.h"
#include "presentation/widgets/settings_popover.h"
#include "theme/orvu_theme.h"
#include "util/alive_guard.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

namespace loftbay {

namespace {

// Gives the #rrggbb form for the style attributes of the prompt; the alpha part is dropped.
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
        // A drag without URLs, such as plain text, is not accepted, so the area is not tinted and
        // gets no drop.
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        _setDragging(true);
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dragLeaveEvent(QDragLeaveEvent*) override { _setDragging(false); }
    void dropEvent(QDropEvent* event) override {
        // A drop ends the drag without a leave event, so the tint has to be cleared here.
        _setDragging(false);
        QStringList paths;
        // Web addresses and other URLs that are not local files are skipped. If nothing remains,
        // addPaths gets an empty list and queues nothing.
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile() && !url.toLocalFile().isEmpty())
                paths.append(url.toLocalFile());
        event->acceptProposedAction();
        if (m_card)
            m_card->addPaths(paths);
    }
    void resizeEvent(QResizeEvent*) override {
        // The gear button is in no layout and is kept 10 pixels from the bottom right corner by
        // hand. It is found by the object name that the card gives it; until then there is nothing
        // to move.
        if (auto* button = findChild<QAbstractButton*>(QStringLiteral("settings")))
            button->move(width() - button->width() - 10, height() - button->height() - 10);
    }
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double border = m_dragging ? 2.5 : 1.5;
        QPen pen(argb(c.uploadAreaBorder), border);
        pen.setStyle(Qt::DashLine);
        pen.setDashPattern({5, 4});
        p.setPen(pen);
        p.setBrush(argb(m_dragging ? c.primaryTint : c.uploadAreaBg));
        // Half the pen width keeps the whole stroke inside the widget: 1.25 for the thicker line
        // while dragging, 0.75 otherwise.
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

    // Null until setCard, because the area is created before the card that takes its drops.
    UploadFilesCard* m_card = nullptr;
    bool m_dragging = false;
};

// The thin rule in the accent colour between the destination and the prompt.
class AccentRule : public QWidget {
public:
    explicit AccentRule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).accent)); }
};

// The round gear button in the drop area's corner.
class RoundIconButton : public QAbstractButton {
public:
    RoundIconButton(char16_t glyph, const QString& tip, QWidget* parent) : QAbstractButton(parent), m_glyph(glyph) {
        setFixedSize(34, 34);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves, which the tint in
        // paintEvent depends on.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(tip);
        setPlainToolTip(this, tip);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const OrvuColors& c = OrvuThemeX::orvu(this);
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

} // namespace

UploadFilesCard::UploadFilesCard(DashboardController& controller, QWidget* parent)
    : SectionCard(tr("Upload Files"), nullptr, new DropArea(nullptr), parent), m_controller(controller) {
    // The area was created as an argument of the base constructor, without a parent, and the
    // card's layout has adopted it since. The cast holds because that same object is the card's
    // child.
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
    heading->addWidget(new OrvuLabel(tr("Upload Destination:"), &OrvuColors::textPrimary, 15, QFont::DemiBold, area));
    heading->addStretch(1);
    column->addLayout(heading);

    // The dropdown's values are positions in m_roots, with -1 for no selection, so its items and
    // m_roots must be replaced together, as setState does.
    m_destination = new OrvuDropdown<int>(
        -1, {},
        [this](const int& index) {
            if (index >= 0 && index < m_roots.size())
                m_controller.start(m_controller.selectRoot(m_roots[index]), "choosing the destination");
            // A choice the controller did not take snaps back to the destination in force.
            setState(m_controller.state());
        },
        480, MaterialIcon::storage, area);
    m_destination->setMinimumWidth(160);
    m_destination->setMaximumWidth(480);
    m_destination->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_destination->setAccessibleName(tr("Upload destination"));
    auto* destination = new QHBoxLayout;
    destination->addStretch(0);
    destination->addWidget(m_destination, 1);
    destination->addStretch(0);
    column->addLayout(destination);
    column->setAlignment(destination, Qt::AlignHCenter);

    auto* pathLine = new QHBoxLayout;
    pathLine->setSpacing(8);
    pathLine->addStretch(1);
    pathLine->addWidget(new OrvuLabel(tr("Path:"), &OrvuColors::textSecondary, 13, QFont::Normal, area));
    m_path = new PathChip(QString(), 12.5, area);
    // The chip takes no more than its natural width, so the stretches on both sides keep the path
    // line centred.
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
    // Links can be followed by mouse and keyboard, but the text cannot be selected.
    m_prompt->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    m_prompt->setFocusPolicy(Qt::StrongFocus);
    m_prompt->setFont(orvuFont(14));
    // The link names are the href values written by _updatePrompt and must match them.
    connect(m_prompt, &QLabel::linkActivated, this, [this](const QString& link) {
        if (link == QLatin1String("browse"))
            browseFiles();
        else if (link == QLatin1String("folder"))
            browseFolder();
    });
    column->addWidget(m_prompt);
    column->addStretch(1);

    m_settings = new RoundIconButton(MaterialIcon::settings, tr("Advanced upload settings"), area);
    m_settings->setObjectName(QStringLiteral("settings"));
    connect(m_settings, &QAbstractButton::clicked, this, &UploadFilesCard::_togglePopover);

    _updatePrompt();
    // Comes last, as it writes to the destination and path widgets built above.
    setState(controller.state());
}

// m_popover turns null by itself if the window has already destroyed the pop-over, and deleting
// null does nothing.
UploadFilesCard::~UploadFilesCard() {
    // The pop-over lives in the window's layer, not in the card.
    delete m_popover.data();
}

void UploadFilesCard::setState(const DashboardState& state) {
    m_roots = state.roots;
    QList<std::pair<int, QString>> items;
    // The first root equal to the selected one is marked. With roots A, B, C and B selected the
    // items are 0, 1, 2 and selected is 1; if the selected root is not in the list, it stays -1.
    int selected = -1;
    for (qsizetype i = 0; i < state.roots.size(); ++i) {
        items.append({int(i), state.roots[i].displayName});
        if (selected < 0 && state.roots[i] == state.selectedRoot)
            selected = int(i);
    }
    m_destination->setItems(items, selected);
    // The destination cannot be changed while an upload runs.
    m_destination->setEnabled(!state.uploading);
    setPlainToolTip(m_destination, state.selectedRoot.displayName);
    m_path->setPath(state.selectedRoot.relativePath);
    if (m_popover)
        m_popover->setState(state);
}

void UploadFilesCard::setWindowWidth(int width) {
    const bool full = width >= kFullPromptFrom;
    // Resizing calls for a new prompt only when the width crosses kFullPromptFrom, not at each
    // step.
    if (full == m_fullPrompt)
        return;
    m_fullPrompt = full;
    _updatePrompt();
}

// The colours are written into the HTML itself, so a theme change does not reach them until the
// text is built again; changeEvent sees to that.
void UploadFilesCard::_updatePrompt() {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color:%2; font-weight:700; text-decoration:underline\">"
                                        "%3</a>");
    const QString linkColor = hex(c.primaryText);
    QString html = QStringLiteral("<span style=\"color:%1\">").arg(hex(c.textSecondary));
    if (m_fullPrompt)
        html += tr("<b style=\"color:%1\">Drag &amp; drop</b> file(s) here, or ").arg(hex(c.textPrimary));
    // The form of arg with three values fills all the places in one pass, so a percent sign inside
    // a value is not taken for another place.
    html += link.arg(QStringLiteral("browse"), linkColor, tr("browse"));
    html += tr(", or ");
    html += link.arg(QStringLiteral("folder"), linkColor, tr("upload a folder"));
    html += QStringLiteral("</span>");
    // Text that came out the same is not set again, which leaves the label untouched.
    if (m_prompt->text() != html)
        m_prompt->setText(html);
}

// The plain wording of the prompt, without markup. It is put together separately from the HTML, so
// a change of wording has to be made in both.
QString UploadFilesCard::promptText() const {
    return (m_fullPrompt ? tr("Drag & drop file(s) here, or ") : QString()) + tr("browse, or upload a folder");
}

bool UploadFilesCard::isDragging() const {
    return static_cast<DropArea*>(m_area)->dragging();
}

void UploadFilesCard::changeEvent(QEvent* event) {
    SectionCard::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _updatePrompt();
}

// Files go to the controller as one batch, while each folder gets a task of its own: two files and
// two folders make one enqueue call and two enqueueDirectory calls. A path that does not exist is
// left out.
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
    m_controller.start(_browseFiles(), "choosing files");
}

void UploadFilesCard::browseFolder() {
    m_controller.start(_browseFolder(), "choosing a folder");
}

// The card may be destroyed while the picker is open, so the guard is tested before any member is
// used. An empty answer queues nothing.
QCoro::Task<> UploadFilesCard::_browseFiles() {
    const AliveGuard alive(this);
    const QStringList paths = co_await FilePickers::files(this, tr("Select files to upload"));
    if (alive && !paths.isEmpty())
        addPaths(paths);
}

QCoro::Task<> UploadFilesCard::_browseFolder() {
    const AliveGuard alive(this);
    const QString folder = co_await FilePickers::folder(this);
    // The guard comes first here too, since m_controller is reached through the card.
    if (alive && !folder.isEmpty())
        m_controller.start(m_controller.enqueueDirectory(folder), "uploading a folder");
}

void UploadFilesCard::_togglePopover() {
    // Built at the first click, when the card already sits in its final window; the pop-over takes
    // that window as its parent and covers it. Later clicks use the same object again.
    if (!m_popover) {
        m_popover = new SettingsPopover(m_controller, window());
        // The state has to be set before open, so that the rows have their cells when the panel is
        // measured.
        m_popover->setState(m_controller.state());
    }
    if (m_popover->isVisible())
        m_popover->hide();
    else
        m_popover->open(m_settings);
}

} // namespace loftbay
