// The signed-in window as a screen reader and a keyboard user meet it, against a real loftbay-portal: the
// accessibility tree (every entry of the files card with its actions, the header's menus with their entries, no
// name read out as an icon font's private character, no markup in a name or description) and the keys alone
// reaching a folder, a file's Rename, the upload settings and the account menu. Screenshots of the keyboard's
// focus on a file card's button and on a list row, light and dark.
#include "presentation/screens/profile_dialog.h"
#include "presentation/widgets/account_menu.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/files_grid_view.h"
#include "presentation/widgets/files_list_view.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/header_bar.h"
#include "presentation/widgets/header_chip.h"
#include "presentation/widgets/settings_popover.h"
#include "presentation/widgets/setting_row.h"
#include "presentation/widgets/tenant_chip.h"
#include "presentation/widgets/upload_files_card.h"
#include "support/signed_in_window.h"

#include <QAccessible>
#include <QLabel>
#include <QSet>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <functional>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// Every valid interface below `root`, depth first, in the order a reader walks them.
QList<QAccessibleInterface*> walk(QAccessibleInterface* root) {
    QList<QAccessibleInterface*> out;
    QList<std::pair<QAccessibleInterface*, int>> stack{{root, 0}};
    while (!stack.isEmpty() && out.size() < 20000) {
        const auto [iface, depth] = stack.takeLast();
        if (!iface || !iface->isValid())
            continue;
        out.append(iface);
        if (depth >= 64)
            continue;
        for (int i = iface->childCount() - 1; i >= 0; --i)
            stack.append({iface->child(i), depth + 1});
    }
    return out;
}

bool hasPrivateUse(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF; });
}

bool looksLikeMarkup(const QString& text) {
    static const QRegularExpression tag(QStringLiteral("<\\s*/?\\s*[A-Za-z][^>]*>"));
    return tag.match(text).hasMatch();
}

QString describe(QAccessibleInterface* iface) {
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(qAccessibleRoleString(iface->role()), iface->text(QAccessible::Name),
             iface->object() ? QString::fromLatin1(iface->object()->metaObject()->className()) : QStringLiteral("-"));
}

// The first interface below `root` with that role and name.
QAccessibleInterface* findIn(QAccessibleInterface* root, QAccessible::Role role, const QString& name) {
    for (QAccessibleInterface* iface : walk(root))
        if (iface->role() == role && iface->text(QAccessible::Name) == name)
            return iface;
    return nullptr;
}

QStringList childNames(QAccessibleInterface* iface) {
    QStringList names;
    for (int i = 0; iface && i < iface->childCount(); ++i)
        if (QAccessibleInterface* child = iface->child(i))
            names << child->text(QAccessible::Name);
    return names;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    SignedInWindow w;

    DashboardController& dashboard() { return w.state->dashboard(); }
    FilesFoldersCard* card() { return w.dashboard()->filesCard(); }
    QAccessibleInterface* windowInterface() { return QAccessible::queryAccessibleInterface(w.window.get()); }

    // Presses Tab (or Shift+Tab) on whatever has the focus until `reached` holds; false after 80 presses.
    bool tabUntil(const std::function<bool(QWidget*)>& reached, bool backwards = false) {
        for (int i = 0; i < 80; ++i) {
            if (reached(QApplication::focusWidget()))
                return true;
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : w.window.get();
            QTest::keyClick(target, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        }
        return reached(QApplication::focusWidget());
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::activePopupWidget() ? QApplication::activePopupWidget()
                                                            : QApplication::focusWidget();
        QVERIFY(target);
        QTest::keyClick(target, Qt::Key(key), modifiers);
    }

    int firstFileRow(bool complete) {
        const FilesModel* model = card()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->kindAt(row) == FilesModel::Kind::file &&
                (!complete || model->index(row).data(FilesModel::CompleteRole).toBool()))
                return row;
        return -1;
    }

private Q_SLOTS:
    void initTestCase() {
        loadOrvuFonts();
        QVERIFY2(portal.start(), qPrintable(portal.errorText()));
    }

    void init() {
        w.open({1280, 900});
        w.signIn(portal);
        QApplication::setActiveWindow(w.window.get());
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    }

    void cleanup() { w.close(); }

    // Every entry of the files card is an item of its list, by name, saying what it is, with the entry's
    // actions (enabled ones) and its painted buttons (the disabled Download with the reason); an action runs.
    void filesEntriesHaveNamesAndActions_data() {
        QTest::addColumn<bool>("grid");
        QTest::newRow("grid") << true;
        QTest::newRow("list") << false;
    }
    void filesEntriesHaveNamesAndActions() {
        QFETCH(bool, grid);
        const ViewMode view = grid ? ViewMode::grid : ViewMode::list;
        dashboard().setView(view);
        EntriesView* shown = view == ViewMode::grid ? static_cast<EntriesView*>(card()->gridView())
                                                    : static_cast<EntriesView*>(card()->listView());
        WAIT_FOR(shown->isVisible());
        const FilesModel* model = card()->model();
        QVERIFY(model->folderCount() > 0 && model->fileCount() > 0);

        // Reached from the window, in the order shown.
        QStringList items;
        for (QAccessibleInterface* iface : walk(windowInterface()))
            if (iface->role() == QAccessible::ListItem && iface->parent() && iface->parent()->object() == shown)
                items << iface->text(QAccessible::Name);
        QStringList names;
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->index(row).data().toString();
        QCOMPARE(items, names);

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(shown);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), model->rowCount());
        for (int row = 0; row < model->rowCount(); ++row) {
            QAccessibleInterface* entry = list->child(row);
            QVERIFY(entry);
            QCOMPARE(entry->parent(), list);
            QCOMPARE(list->indexOfChild(entry), row);
            QCOMPARE(list->child(row), entry); // one identity per entry
            const bool folder = model->kindAt(row) == FilesModel::Kind::folder;
            const QModelIndex index = model->index(row);
            QVERIFY2(entry->text(QAccessible::Description).startsWith(folder ? "Folder" : "File"),
                     qPrintable(entry->text(QAccessible::Description)));
            QStringList expected;
            if (folder) {
                expected = {"Open", "Rename", "Delete"};
            } else {
                if (index.data(FilesModel::CompleteRole).toBool())
                    expected << "Preview"
                             << (index.data(FilesModel::ArchivedTextRole).toString().isEmpty() ? "Move to Archive"
                                                                                               : "Move to Active");
                expected << "Rename" << "Delete";
            }
            QVERIFY(entry->actionInterface());
            QCOMPARE(entry->actionInterface()->actionNames(), expected);

            // The painted buttons, children of the entry.
            for (int i = 0; i < entry->childCount(); ++i) {
                QAccessibleInterface* button = entry->child(i);
                QCOMPARE(button->role(), QAccessible::Button);
                QCOMPARE(button->parent(), entry);
                QCOMPARE(entry->indexOfChild(button), i);
                QVERIFY(entry->rect().contains(button->rect()));
            }
            if (!folder) {
                QAccessibleInterface* download = findIn(entry, QAccessible::Button, QStringLiteral("Download"));
                QVERIFY(download);
                QVERIFY(download->state().disabled);
                QCOMPARE(download->text(QAccessible::Description), downloadToolTip());
                QVERIFY(download->actionInterface()->actionNames().isEmpty());
            }
        }

        // Open, asked of the first folder's item, opens it.
        const QString folder = model->index(0).data().toString();
        list->child(0)->actionInterface()->doAction(QStringLiteral("Open"));
        WAIT_FOR(dashboard().state().currentFolder == folder);
    }

    // Nothing of the window reads as an icon font's character or as markup, and the header's menus, while
    // open, are under the chips that opened them with their entries.
    void namesArePlainAndMenusAreInTheTree_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("none") << QString() << QStringList{};
        QTest::newRow("account") << QStringLiteral("account")
                                 << QStringList{"Profile settings", "Add profile", "Quit", "Logout"};
        QTest::newRow("tenant") << QStringLiteral("tenant") << QStringList{};
    }
    void namesArePlainAndMenusAreInTheTree() {
        QFETCH(QString, menu);
        QFETCH(QStringList, entries);
        HeaderBar* header = w.dashboard()->header();
        HeaderChip* chip = menu == QLatin1String("account") ? header->accountMenu()->menuButton()
                                                            : static_cast<HeaderChip*>(header->tenantChip());
        if (!menu.isEmpty()) {
            QTest::mouseClick(chip, Qt::LeftButton);
            WAIT_FOR(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
            if (menu == QLatin1String("tenant"))
                for (const TenantInfo& tenant : w.state->session().state().session->bootstrap.tenants)
                    entries << tenant.name;
        }
        const QList<QAccessibleInterface*> all = walk(windowInterface());
        QVERIFY(all.size() > 50);
        QStringList wrong;
        for (QAccessibleInterface* iface : all) {
            const QString name = iface->text(QAccessible::Name);
            const QString description = iface->text(QAccessible::Description);
            if (hasPrivateUse(name) || hasPrivateUse(description))
                wrong << QStringLiteral("icon character in ") + describe(iface);
            if (looksLikeMarkup(name) || looksLikeMarkup(description))
                wrong << QStringLiteral("markup in ") + describe(iface) + QStringLiteral(": ") + description;
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
        if (menu.isEmpty())
            return;

        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(chip);
        QCOMPARE(button->role(), QAccessible::ButtonMenu);
        QCOMPARE(button->childCount(), 1);
        QAccessibleInterface* shown = button->child(0);
        QCOMPARE(shown->role(), QAccessible::PopupMenu);
        QVERIFY(all.contains(shown));
        const QStringList items = childNames(shown);
        for (const QString& entry : std::as_const(entries))
            QVERIFY2(std::any_of(items.cbegin(), items.cend(),
                                 [&entry](const QString& item) { return item.contains(entry); }),
                     qPrintable(entry + QStringLiteral(" not in ") + items.join(", ")));
        QApplication::activePopupWidget()->close();
        WAIT_FOR(button->childCount() == 0);
    }

    // With the keys alone, from the window's first focus: a file renamed from its card's Rename button, a folder
    // opened, the upload settings changed in their pop-over, and "Profile settings" chosen in the account menu.
    void keysAloneReachEverything() {
        QWidget* start = QApplication::focusWidget();
        QVERIFY2(start && start->window() == w.window.get(), "the window has a first focus");
        EntriesView* grid = card()->gridView();
        QVERIFY(tabUntil([grid](QWidget* focused) { return focused == grid; }));
        QVERIFY(grid->currentIndex().isValid());

        // Rename on a file: the arrows to it, Tab to its Rename button, Space.
        const int file = firstFileRow(true);
        QVERIFY(file > 0);
        key(Qt::Key_Home);
        for (int i = 0; i < file; ++i)
            key(Qt::Key_Right);
        QCOMPARE(grid->currentIndex().row(), file);
        for (int i = 0; i < 6 && grid->focusedAction() != EntryAction::rename; ++i)
            key(Qt::Key_Tab);
        QCOMPARE(grid->focusedAction(), std::optional(EntryAction::rename));
        QCOMPARE(QApplication::focusWidget(), grid);
        const QString oldName = card()->model()->index(file).data().toString();
        key(Qt::Key_Space);
        WAIT_FOR(QApplication::activePopupWidget() && QApplication::activePopupWidget()->findChild<QLineEdit*>());
        auto* field = QApplication::activePopupWidget()->findChild<QLineEdit*>();
        QCOMPARE(field->text(), oldName);
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QStringLiteral("renamed by keys.txt"));
        QTest::keyClick(field, Qt::Key_Return);
        WAIT_FOR(std::any_of(dashboard().state().files.cbegin(), dashboard().state().files.cend(),
                             [](const FileEntry& f) { return f.name == QLatin1String("renamed by keys.txt"); }));

        // The settings pop-over: reached, a value chosen with Space, closed with Escape.
        UploadFilesCard* upload = w.dashboard()->uploadCard();
        QVERIFY(tabUntil([upload](QWidget* focused) { return focused == upload->settingsButton(); }, true));
        key(Qt::Key_Space);
        WAIT_FOR(upload->popover() && upload->popover()->isVisible());
        const QList<int> choices = dashboard().state().concurrencyChoices;
        const int other = choices.last() == dashboard().state().settings.concurrency ? choices.first() : choices.last();
        QAbstractButton* cell = upload->popover()->concurrencyRow()->cell(other);
        QVERIFY(tabUntil([cell](QWidget* focused) { return focused == cell; }));
        key(Qt::Key_Space);
        QCOMPARE(dashboard().state().settings.concurrency, other);
        key(Qt::Key_Escape);
        WAIT_FOR(!upload->popover()->isVisible());
        QCOMPARE(QApplication::focusWidget(), upload->settingsButton());

        // The first folder opens with Enter.
        QVERIFY(tabUntil([grid](QWidget* focused) { return focused == grid; }));
        key(Qt::Key_Home);
        const QString folder = card()->model()->index(0).data().toString();
        key(Qt::Key_Return);
        WAIT_FOR(dashboard().state().currentFolder == folder);

        // The account menu's "Profile settings".
        HeaderChip* account = w.dashboard()->header()->accountMenu()->menuButton();
        QVERIFY(tabUntil([account](QWidget* focused) { return focused == account; }, true));
        key(Qt::Key_Space);
        WAIT_FOR(qobject_cast<QMenu*>(QApplication::activePopupWidget()));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (int i = 0; i < 12 && !(menu->activeAction() && menu->activeAction()->text() == "Profile settings"); ++i)
            key(Qt::Key_Down);
        QVERIFY(menu->activeAction() && menu->activeAction()->text() == QLatin1String("Profile settings"));
        key(Qt::Key_Return);
        WAIT_FOR(w.dashboard()->findChild<ProfileDialog*>() && w.dashboard()->findChild<ProfileDialog*>()->isVisible());
    }

    // Tab goes round every control of the window that can be used: each visible, enabled button, field, list and
    // link is a stop on the way.
    void tabReachesEveryControl() {
        QWidget* start = QApplication::focusWidget();
        QVERIFY(start);
        QSet<QWidget*> reached{start};
        bool left = false; // a widget may take several presses (a label's links, an entry's buttons)
        for (int i = 0; i < 400; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            QVERIFY(now);
            left = left || now != start;
            if (left && now == start)
                break;
            reached.insert(now);
        }
        QCOMPARE(QApplication::focusWidget(), start); // round, not stuck
        QStringList missed;
        for (QWidget* widget : w.window->findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QAbstractItemView*>(widget) ||
                                 (qobject_cast<QLabel*>(widget) &&
                                  static_cast<QLabel*>(widget)->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
            // A field's own buttons (a search field's clear button) are the mouse's: the keys edit the field.
            if (!control || !widget->isVisible() || !widget->isEnabled() || qobject_cast<QLineEdit*>(widget->parent()))
                continue;
            QWidget* stop = widget->focusProxy() ? widget->focusProxy() : widget;
            if (!reached.contains(stop))
                missed << QString::fromLatin1(widget->metaObject()->className()) + QStringLiteral(" \"") +
                              widget->accessibleName() + QStringLiteral("\"");
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join('\n')));
    }

    // Where the keys move is where assistive technology finds the focus: the entry the arrows move to, then the
    // button Tab moves to (the view sends the focus event for each; a reader asks these on it).
    void keyMovesAreWhereTheFocusIs() {
        EntriesView* grid = card()->gridView();
        QVERIFY(tabUntil([grid](QWidget* focused) { return focused == grid; }));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(grid);
        key(Qt::Key_Home);
        key(Qt::Key_Right);
        QCOMPARE(list->focusChild(), list->child(1));
        QVERIFY(list->child(1)->state().focused);
        QVERIFY(!list->child(0)->state().focused);
        const int file = firstFileRow(true);
        for (int i = 1; i < file; ++i)
            key(Qt::Key_Right);
        key(Qt::Key_Tab);
        QVERIFY(grid->focusedAction());
        QAccessibleInterface* button = list->focusChild();
        QCOMPARE(button->role(), QAccessible::Button);
        QCOMPARE(button->parent(), list->child(file));
        QVERIFY(button->state().focused);
        QVERIFY(!list->child(file)->state().focused);
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(list->focusChild(), list->child(file));
    }

    // The keyboard's place, drawn: on a file card's button and on a list row, light and dark.
    void focusIsDrawn() {
        const QString dir = QStringLiteral(LOFTBAY_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        const int file = firstFileRow(true);
        QVERIFY(file >= 0);
        for (const bool dark : {false, true}) {
            w.state->themeMode().set(dark ? ThemeMode::dark : ThemeMode::light);
            QTRY_VERIFY(!w.theme->isAnimating());
            const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
            for (const ViewMode view : {ViewMode::grid, ViewMode::list}) {
                dashboard().setView(view);
                EntriesView* shown = view == ViewMode::grid ? static_cast<EntriesView*>(card()->gridView())
                                                            : static_cast<EntriesView*>(card()->listView());
                WAIT_FOR(shown->isVisible());
                shown->setFocus(Qt::TabFocusReason);
                WAIT_FOR(shown->hasFocus());
                shown->setCurrentIndex(card()->model()->index(file));
                if (view == ViewMode::grid)
                    for (int i = 0; i < 6 && shown->focusedAction() != EntryAction::rename; ++i)
                        key(Qt::Key_Tab);
                shown->scrollTo(shown->currentIndex());
                QApplication::processEvents();
                const QRect entry = shown->visualRect(shown->currentIndex()).adjusted(-12, -12, 12, 12);
                const QPixmap shot = shown->viewport()->grab(entry);
                QVERIFY(shot.save(dir + QStringLiteral("/focus-%1-%2.png").arg(view == ViewMode::grid ? "card" : "row", mode)));
            }
            // A cell of the upload settings, the chosen one and another.
            UploadFilesCard* upload = w.dashboard()->uploadCard();
            if (!upload->popover() || !upload->popover()->isVisible())
                QTest::mouseClick(upload->settingsButton(), Qt::LeftButton);
            WAIT_FOR(upload->popover() && upload->popover()->isVisible());
            SettingRow* row = upload->popover()->concurrencyRow();
            for (const bool chosen : {true, false}) {
                const int current = dashboard().state().settings.concurrency;
                const int value = chosen ? current : (row->choices().first() == current ? row->choices().last()
                                                                                         : row->choices().first());
                row->cell(value)->setFocus(Qt::TabFocusReason);
                WAIT_FOR(row->cell(value)->hasFocus());
                QVERIFY(upload->popover()->panel()->grab().save(
                    dir + QStringLiteral("/focus-setting-%1-%2.png").arg(chosen ? "chosen" : "other", mode)));
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            WAIT_FOR(!upload->popover()->isVisible());
        }
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
