/*
 * Stacks the upload and file cards in one scrolling column and keeps them in step with the
 * controller. Data runs one way: a signal from the controller, its upload queue, its file browser
 * or the session calls an _apply method, which reads the current state afresh and hands the
 * relevant part to a card. The width is a second input, spread by _applyWidth. The constructor has
 * to build the widgets before it connects and applies, since the _apply methods use the cards
 * unchecked.
 */
#include "presentation/screens/dashboard_screen.h"

#include "presentation/state/app_state.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/overall_stats_bar.h"
#include "presentation/widgets/remote_uploads_bar.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/snack_bar.h"
#include "presentation/widgets/upload_files_card.h"
#include "presentation/widgets/upload_progress_card.h"
#include "presentation/widgets/upload_queue_card.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace loftbay {

namespace {

// A column section: a gap above its content. Hidden, it takes no space, gap included.
QWidget* section(QWidget* content, QWidget* parent) {
    // addWidget makes `content` a child of the new box, which is why the cards can be created with
    // a null parent. The 16 is a first value; _applyWidth sets the real gap through setSectionGap.
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 16, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    return box;
}

void setSectionGap(QWidget* section, int gap) {
    section->layout()->setContentsMargins(0, gap, 0, 0);
}

} // namespace

// ---- ErrorBanner ----

ErrorBanner::ErrorBanner(std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 8, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(MaterialIcon::errorOutline, &OrvuColors::danger, 20, this), 0, Qt::AlignTop);
    m_text = new OrvuLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::Normal, this);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_text, 1);
    m_close = new IconButton(MaterialIcon::close, &OrvuColors::textSecondary, tr("Dismiss"), this, 18);
    // The banner does not hide itself on a click: it calls its owner, and setError hides it once
    // there is no error to show. An empty callback is allowed.
    connect(m_close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] {
        if (onClose)
            onClose();
    });
    row->addWidget(m_close, 0, Qt::AlignTop);
    hide();
}

void ErrorBanner::setError(const std::optional<QString>& error) {
    const QString text = error.value_or(QString());
    if (m_text->text() != text)
        m_text->setText(text);
    setVisible(error.has_value());
}

QString ErrorBanner::text() const {
    // isHidden() looks at this widget's own flag only, so the text is reported even while the
    // window or the section around it is not on screen.
    return isHidden() ? QString() : m_text->text();
}

void ErrorBanner::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tint = argb(lerpArgb(c.bgSecondary, c.danger, OrvuThemeX::isDark(this) ? 0.18 : 0.08));
    p.setPen(QPen(argb(c.danger), 1));
    p.setBrush(tint);
    // A 1-pixel pen is centred on its path, so half a pixel of inset puts the border on whole
    // pixels and keeps it inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- DashboardScreen ----

DashboardScreen::DashboardScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_header(new HeaderBar(state, this)) {
    DashboardController& controller = state.dashboard();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(m_header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll, 1);

    auto* content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setSpacing(0);

    // The callback holds a reference, so the controller has to outlive this screen.
    m_banner = new ErrorBanner([&controller] { controller.clearError(); }, content);
    // The banner's own gap below it goes with it.
    auto* bannerSection = new QWidget(content);
    auto* bannerLayout = new QVBoxLayout(bannerSection);
    bannerLayout->setContentsMargins(0, 0, 0, 16);
    bannerLayout->addWidget(m_banner);
    // The section starts hidden like the banner in it; otherwise its bottom margin of 16 would
    // push the column down with no error to show.
    bannerSection->setVisible(false);
    m_column->addWidget(bannerSection);

    m_upload = new UploadFilesCard(controller, content);
    m_column->addWidget(m_upload);

    m_queue = new UploadQueueCard(nullptr);
    m_progress = new UploadProgressCard(nullptr);
    auto* queueRow = new QWidget(content);
    m_queueRow = new QBoxLayout(QBoxLayout::LeftToRight, queueRow);
    m_queueRow->setContentsMargins(0, 0, 0, 0);
    m_queueRow->setSpacing(16);
    m_queueRow->addWidget(m_queue, 1);
    m_queueRow->addWidget(m_progress, 1);
    m_progress->hide();
    m_queueSection = section(queueRow, content);
    m_column->addWidget(m_queueSection);

    m_overall = new OverallStatsBar(controller, nullptr);
    m_overallSection = section(m_overall, content);
    m_column->addWidget(m_overallSection);

    m_remote = new RemoteUploadsBar(nullptr);
    m_remoteSection = section(m_remote, content);
    m_column->addWidget(m_remoteSection);

    m_resumable = new ResumableBar(
        controller, [this](const QString& text) { showNotice(text); }, nullptr);
    m_resumableSection = section(m_resumable, content);
    m_column->addWidget(m_resumableSection);

    m_files = new FilesFoldersCard(controller, nullptr);
    m_filesSection = section(m_files, content);
    m_column->addWidget(m_filesSection);
    m_column->addStretch(1);

    m_scroll->setWidget(content);

    // A child of the screen itself and in no layout, so it floats over the column and resizeEvent
    // has to move it.
    m_snack = new SnackBar(this);

    const UploadQueue* uploads = &controller.uploads();
    const FilesBrowser* browser = &controller.browser();
    // One signal may feed several cards: uploadingChanged refreshes the upload card, the running
    // state and the resumable bar, because each is given or works out something from `uploading`.
    connect(&controller, &DashboardController::errorChanged, this, &DashboardScreen::_applyError);
    for (auto signal : {&UploadQueue::settingsChanged, &UploadQueue::uploadingChanged})
        connect(uploads, signal, this, &DashboardScreen::_applyUploadCard);
    connect(browser, &FilesBrowser::rootsChanged, this, &DashboardScreen::_applyUploadCard);
    for (auto signal : {&UploadQueue::queueChanged, &UploadQueue::overallChanged})
        connect(uploads, signal, this, &DashboardScreen::_applyQueue);
    for (auto signal : {&UploadQueue::queueChanged, &UploadQueue::uploadingChanged})
        connect(uploads, signal, this, &DashboardScreen::_applyRunning);
    connect(uploads, &UploadQueue::workersChanged, this, &DashboardScreen::_applyWorkers);
    connect(uploads, &UploadQueue::overallChanged, this, &DashboardScreen::_applyOverall);
    connect(browser, &FilesBrowser::remoteUploadsChanged, this, &DashboardScreen::_applyRemote);
    for (auto signal : {&UploadQueue::resumablesChanged, &UploadQueue::uploadingChanged})
        connect(uploads, signal, this, &DashboardScreen::_applyResumables);
    connect(browser, &FilesBrowser::listingChanged, this, &DashboardScreen::_applyFiles);
    connect(&state.session(), &SessionNotifier::stateChanged, this, [this] { _applyRights(); });
    // Signals report later changes only, so the parts are filled once by hand. _applyWorkers is
    // not among these calls: _applyRunning passes the workers on when it turns the progress card
    // on.
    _applyRights();
    _applyWidth(width());
    _applyError();
    _applyUploadCard();
    _applyQueue();
    _applyRunning();
    _applyOverall();
    _applyRemote();
    _applyResumables();
    _applyFiles();
}

bool DashboardScreen::queueBesideProgress() const {
    // The arrangement is read back from the layout's direction, which _applyWidth sets whether or
    // not the progress card is showing.
    return m_queueRow->direction() == QBoxLayout::LeftToRight;
}

void DashboardScreen::showNotice(const QString& text) {
    m_snack->showNotice(text);
}

void DashboardScreen::_applyError() {
    const DashboardState& state = m_state.dashboard().state();
    m_banner->setError(state.error);
    // The parent is the banner's section, which carries the gap and so has to hide along with it.
    m_banner->parentWidget()->setVisible(state.error.has_value());
}

void DashboardScreen::_applyUploadCard() {
    m_upload->setState(m_state.dashboard().state());
}

void DashboardScreen::_applyQueue() {
    const DashboardState& state = m_state.dashboard().state();
    // Shared lists compare at once, so a second signal of the same change costs nothing.
    auto shown = std::make_pair(state.queue, state.overall);
    if (m_queueShown != shown) {
        m_queue->setState(state.queue, state.overall);
        m_queueShown = std::move(shown);
    }
    // The progress card sits in this section too, so an empty queue hides both.
    m_queueSection->setVisible(!state.queue.isEmpty());
}

void DashboardScreen::_applyRunning() {
    const DashboardState& state = m_state.dashboard().state();
    // Uploading with an empty queue does not count as running, in line with _applyQueue, which
    // hides the whole section then.
    const bool running = !state.queue.isEmpty() && state.uploading;
    // While it is hidden the progress card is not kept up to date: it takes the workers as it shows.
    if (running && !m_running)
        m_progress->setWorkers(state.workers);
    // Stored only after the test above, which needs the old value to notice the start;
    // _applyWorkers reads the new one.
    m_running = running;
    m_progress->setVisible(running);
    m_overallSection->setVisible(running);
}

void DashboardScreen::_applyWorkers() {
    if (m_running)
        m_progress->setWorkers(m_state.dashboard().state().workers);
}

void DashboardScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The exchange returns the old flag, so only the first show may set the focus and later ones
    // leave it where it was.
    if (std::exchange(m_focused, true))
        return;
    const QWidget* focused = QApplication::focusWidget();
    // Focus already inside the screen is kept; focus elsewhere, or none, goes to the upload
    // prompt.
    if (!focused || !isAncestorOf(focused))
        m_upload->prompt()->setFocus(Qt::OtherFocusReason);
}

void DashboardScreen::_applyOverall() {
    const DashboardState& state = m_state.dashboard().state();
    // The engine's message is read along with the overall figures, so a new one reaches the bar
    // when overallChanged arrives.
    m_overall->setState(state.overall, state.engineMessage);
}

void DashboardScreen::_applyRemote() {
    const DashboardState& state = m_state.dashboard().state();
    m_remote->setState(state.remoteUploads, state.serverNow);
    m_remoteSection->setVisible(!state.remoteUploads.isEmpty());
}

void DashboardScreen::_applyResumables() {
    const DashboardState& state = m_state.dashboard().state();
    m_resumable->setState(state.resumables, state.uploading);
}

void DashboardScreen::_applyFiles() {
    m_files->setState(m_state.dashboard().state());
}

void DashboardScreen::_applyRights() {
    // What the signed-in account may do; without a session, the defaults of a fresh bootstrap.
    const std::shared_ptr<const Session> session = m_state.session().state().session;
    // The local shared pointer keeps the session alive while its bootstrap is copied.
    const Bootstrap bootstrap = session ? session->bootstrap : Bootstrap{};
    m_files->setSessionRights(bootstrap.archiveEnabled, bootstrap.canDeleteFiles);
}

void DashboardScreen::_applyWidth(int width) {
    // A resize in height alone ends here, so margins and cards are not set again.
    if (width == m_width)
        return;
    m_width = width;
    m_gap = width >= kWideGapFrom ? 16 : 10;
    // The system adds no bottom inset on a desktop; the gap alone closes the column.
    m_column->setContentsMargins(m_gap, m_gap, m_gap, m_gap);
    // These sections carry their gap at the top, the banner's section at the bottom because it
    // comes first in the column. Both get the value of the column's margins, which keeps the
    // spacing even.
    for (QWidget* s : {m_queueSection, m_overallSection, m_remoteSection, m_resumableSection, m_filesSection})
        setSectionGap(s, m_gap);
    m_banner->parentWidget()->layout()->setContentsMargins(0, 0, 0, m_gap);
    m_queueRow->setSpacing(m_gap);
    m_queueRow->setDirection(width >= kSideBySideFrom ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    // The cards get the width of the whole screen, not that of their own place in the column.
    m_upload->setWindowWidth(width);
    m_overall->setWindowWidth(width);
    m_resumable->setWindowWidth(width);
    m_remote->setWindowWidth(width);
    m_files->setWindowWidth(width);
}

void DashboardScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _applyWidth(width());
    if (m_snack->isVisible())
        m_snack->place();
}

void DashboardScreen::paintEvent(QPaintEvent*) {
    // The temporary painter ends with this statement, before paintEvent returns, as Qt requires.
    QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).bgPrimary));
}

} // namespace loftbay
