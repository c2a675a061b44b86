// Pieces of the files and folders card: the breadcrumb's links and what they report, lines that flow, and the
// deleted-files section with its count, its toggle and its rows.
#include "domain/branding.h"
#include "presentation/widgets/breadcrumb.h"
#include "presentation/widgets/deleted_files_section.h"
#include "presentation/widgets/file_preview_dialog.h"
#include "theme/orvu_theme.h"

#include <QPointer>
#include <QTest>

using namespace loftbay;

// The slots share no widgets: each one builds its own on the stack or under a local window, so
// they can run in any order once initTestCase has loaded the fonts and applied the light theme.
class FilesFoldersPartsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        loadOrvuFonts();
        applyOrvuTheme(buildOrvuTheme(Brightness::light, Branding{}));
    }

    void breadcrumbLinksReportTheirIndex() {
        QList<int> clicked;
        Breadcrumb crumbs([&clicked](int index) { clicked.append(index); });
        crumbs.setSegments({QStringLiteral("a"), QStringLiteral("b")});
        crumbs.resize(400, 40);
        crumbs.show();
        QStringList texts;
        for (QAbstractButton* link : crumbs.links())
            texts.append(link->text());
        QCOMPARE(texts, (QStringList{"Root", "a", "b"}));
        // The clicks go out in link order, root first. The root link reports -1, so the index of a
        // segment is its place in the list given to setSegments: "a" is 0 and "b" is 1.
        for (QAbstractButton* link : crumbs.links())
            QTest::mouseClick(link, Qt::LeftButton);
        QCOMPARE(clicked, (QList<int>{-1, 0, 1}));

        // Unchanged segments keep the links; a narrow breadcrumb flows onto more lines.
        QAbstractButton* root = crumbs.links().first();
        crumbs.setSegments({QStringLiteral("a"), QStringLiteral("b")});
        // This compares pointers, not texts: links rebuilt with the same words would fail here.
        QCOMPARE(crumbs.links().first(), root);
        QStringList deep;
        for (int i = 0; i < 12; ++i)
            deep.append(QStringLiteral("folder-%1").arg(i));
        crumbs.setSegments(deep);
        // With whole numbers, "> 3h - 1" means "at least 3h", where h is the height at 4000
        // pixels. The thirteen links (root and twelve folders) must take three times that height
        // or more at 200.
        QVERIFY(crumbs.layout()->heightForWidth(200) > 3 * crumbs.layout()->heightForWidth(4000) - 1);
    }

    void deletedSectionCountsAndExpands() {
        int toggles = 0;
        DeletedFilesSection section([&toggles] { ++toggles; });
        section.resize(600, 200);
        section.show();
        section.setState({}, false);
        QCOMPARE(section.countText(), QStringLiteral("(0)"));
        QVERIFY(section.rowTexts().isEmpty());

        const QDateTime when(QDate(2024, 3, 7), QTime(9, 5));
        const QList<DeletedFile> deleted{{QStringLiteral("old.mov"), 1280, when}, {QStringLiteral("b.txt"), 0, when}};
        section.setState(deleted, false);
        QCOMPARE(section.countText(), QStringLiteral("(2)"));
        // While collapsed, the section counts the files but reports no rows; the second argument
        // of setState alone makes them appear below.
        QVERIFY(section.rowTexts().isEmpty());
        section.setState(deleted, true);
        // 1280 bytes are 1.25 KB and show as 1.3 KB, while a size of zero stays in plain bytes.
        QCOMPARE(section.rowTexts(), (QStringList{QStringLiteral("old.mov|1.3 KB|deleted 2024-03-07 09:05"),
                                                  QStringLiteral("b.txt|0 B|deleted 2024-03-07 09:05")}));
        QTest::mouseClick(section.header(), Qt::LeftButton);
        QCOMPARE(toggles, 1);
    }

    // The preview shows the name as it is (never as markup) and goes with its close button.
    void previewShowsTheNameAndCloses() {
        QWidget window;
        window.resize(900, 700);
        window.show();
        // The window owns the dialog, and the QPointer turns null when the dialog is deleted,
        // which the last check relies on.
        QPointer<FilePreviewDialog> preview = new FilePreviewDialog(QStringLiteral("<b>clip</b>.mp4"), &window);
        preview->show();
        QVERIFY(QTest::qWaitForWindowExposed(preview.data()));
        QCOMPARE(preview->name(), QStringLiteral("<b>clip</b>.mp4"));
        QCOMPARE(preview->size(), QSize(640, 360));
        const QImage image = preview->grab().toImage();
        QCOMPARE(image.pixelColor(5, 200), QColor(Qt::black));
        QTest::mouseClick(preview->closeButton(), Qt::LeftButton);
        // QTRY_VERIFY runs the event loop while it waits, so a deletion deferred to the loop still
        // counts; merely hiding the dialog would not pass.
        QTRY_VERIFY(!preview);
    }
};

QTEST_MAIN(FilesFoldersPartsTest)
#include "files_folders_parts_test.moc"
