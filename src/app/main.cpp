#include "app/close_guard.h"
#include "app/orvu_uploader_app.h"
#include "app/single_window.h"
#include "infrastructure/store/app_paths.h"
#include "platform/runner.h"
#include "presentation/state/app_state.h"
#include "theme/orvu_theme.h"
#include "util/window_geometry.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The work area of the primary display (without task bars), else its full area; empty when there is
// no display at all, which windowGeometryFor turns into the defaults.
QRect primaryWorkArea() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        return {};
    }
    const QRect available = screen->availableGeometry();
    return available.isEmpty() ? screen->geometry() : available;
}

// Rounded down so the window stays within its share of the display.
QSize toPixels(QSizeF size) {
    return {int(std::floor(size.width())), int(std::floor(size.height()))};
}

// Gives the window the title bar of the system's light/dark choice for applications, on Windows (elsewhere the
// system draws it as it likes): at start, and whenever the system says that choice or the accent colour changed.
// When the choice cannot be read, the frame is left as the system made it.
class TitleBarFollower : public QAbstractNativeEventFilter {
public:
    explicit TitleBarFollower(QWidget& window) : m_window(window) {}

    void apply() {
        if (const std::optional<bool> dark = loftbay::platform::systemPrefersDark())
            loftbay::platform::setDarkTitleBar(reinterpret_cast<void*>(m_window.winId()), *dark);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType == "windows_generic_MSG" && loftbay::platform::isThemeChangeMessage(message))
            apply();
        return false;
    }

private:
    QWidget& m_window;
};

} // namespace

int main(int argc, char* argv[]) {
    // Started from a console, a windowed program prints there (Windows).
    loftbay::platform::attachConsole();
    // Answered before anything needs a display, so that it works in a terminal without one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("Loftbay " LOFTBAY_VERSION);
            return 0;
        }
    }
    const loftbay::platform::ComApartment com;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Loftbay"));
    QApplication::setApplicationVersion(QStringLiteral(LOFTBAY_VERSION));
    QApplication::setOrganizationDomain(QStringLiteral("loftbay.app"));
    loftbay::loadOrvuFonts();

    // One window per config folder; a second start brings the first to the front instead.
    loftbay::SingleWindow single(loftbay::appDataDir());
    switch (single.claim()) {
    case loftbay::SingleWindow::Claim::first:
        break;
    case loftbay::SingleWindow::Claim::raisedOther:
        return 0;
    case loftbay::SingleWindow::Claim::otherSilent:
        QMessageBox::information(nullptr, QStringLiteral("Loftbay"), loftbay::SingleWindow::alreadyOpenMessage());
        return 0;
    }

    const QRect workArea = primaryWorkArea();
    const loftbay::WindowGeometry geometry = loftbay::windowGeometryFor(workArea.width(), workArea.height());
    const QSize size = toPixels(geometry.size);

    // Created before the window and the root view and kept until the process ends, as every holder is;
    // declared first so that it outlives the views that read it.
    loftbay::AppState state;
    // The session controller's first build schedules the restore of the last profile; the splash is drawn
    // before it reads anything.
    state.session();
    // The application's colours follow the current branding and the light/dark mode for the whole run.
    loftbay::OrvuThemeController theme(state.branding(), state.themeMode());

    QWidget window;
    window.setWindowTitle(QStringLiteral("Loftbay"));
    window.setMinimumSize(toPixels(geometry.minimumSize));
    if (workArea.isEmpty()) {
        window.resize(size);
    } else {
        window.setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, workArea));
    }
    window.show();
    if (!window.windowHandle())
        return loftbay::platform::reportStartFailure("The system did not create the window.");
    window.raise();
    window.activateWindow();
    TitleBarFollower titleBar(window);
    titleBar.apply();
    app.installNativeEventFilter(&titleBar);

    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* root = new loftbay::OrvuUploaderApp(state, &window);
    layout->addWidget(root);
    root->show();
    // Closing the window during an upload first saves the running job paused, so that it resumes next time.
    loftbay::UploadCloseGuard closeGuard(&window, state.dashboard());
    QObject::connect(&single, &loftbay::SingleWindow::activationRequested, &window, [&window] {
        if (window.isMinimized())
            window.showNormal();
        window.raise();
        window.activateWindow();
    });

    return QApplication::exec();
}
