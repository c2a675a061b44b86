// The shared views and dialogs, offscreen: their answers, colours by tone and kind, and the logo view.
#include "presentation/state/branding_notifier.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/header_chip.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/pill.h"
#include "presentation/widgets/plain_text.h"
#include "presentation/widgets/text_button.h"
#include "support/async.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace loftbay;
using loftbay::test::runTask;

namespace {

// Runs `step` on the dialog once it is open (runTask waits for the answer meanwhile).
void whenOpen(std::function<void(QWidget*)> step) {
    // A zero timer fires on the next turn of the event loop, so this must be called before the
    // runTask that opens the dialog. The step is captured by value because whenOpen has returned
    // by the time it runs. If no popup appears in time, QTRY_VERIFY fails the test and leaves the
    // lambda without running the step.
    QTimer::singleShot(0, [step] {
        QTRY_VERIFY(QApplication::activePopupWidget());
        step(QApplication::activePopupWidget());
    });
}

// Compares the whole text exactly, so a changed label gives null instead of some other button.
QAbstractButton* buttonLabelled(QWidget* dialog, const QString& label) {
    for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == label)
            return button;
    }
    return nullptr;
}

// Encodes a plain red image in memory, so the logo tests get real PNG data of a chosen size
// without a file. The buffer has to be open for writing before the image is saved into it.
QByteArray png(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// Tests for the shared widgets. The dialogs open over one window that stays up for the whole run,
// and whenOpen arranges their answers beforehand. The theme holds for the whole application, so a
// test that switches to dark puts light back before it ends.
class CommonViewsTest : public QObject {
    Q_OBJECT

    QWidget m_window;

    // Builds a complete theme and applies it to the application, so widgets that already exist
    // change their colours too. Without a branding argument it is the built-in look.
    void useTheme(Brightness brightness, const Branding& branding = Branding()) {
        applyOrvuTheme(buildOrvuTheme(brightness, branding));
    }

private Q_SLOTS:
    // Fonts are loaded before the theme and the window, so that texts are measured with them from
    // the start. The window must be exposed before dialogs are opened over it.
    void initTestCase() {
        loadOrvuFonts();
        useTheme(Brightness::light);
        m_window.resize(600, 400);
        m_window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_window));
    }

    // The action is either one of the lower-case words "escape" and "outside" or the label of the
    // button to click.
    void confirmAnswers_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("expected");
        QTest::newRow("Escape") << "escape" << false;
        QTest::newRow("Cancel") << "Cancel" << false;
        QTest::newRow("confirm button") << "Remove" << true;
        QTest::newRow("click outside") << "outside" << false;
    }
    void confirmAnswers() {
        QFETCH(QString, action);
        QFETCH(bool, expected);
        // Armed before confirm is called, because runTask below returns only once the dialog has
        // been answered.
        whenOpen([action](QWidget* dialog) {
            if (action == QLatin1String("escape")) {
                QTest::keyClick(dialog, Qt::Key_Escape);
            } else if (action == QLatin1String("outside")) {
                dialog->close(); // what a press outside a popup does
            } else {
                QAbstractButton* button = buttonLabelled(dialog, action);
                QVERIFY(button);
                QTest::mouseClick(button, Qt::LeftButton);
            }
        });
        // "Remove" is passed as the label of the confirming button, which is what the "confirm
        // button" row looks for.
        QCOMPARE(runTask(confirm(&m_window, QStringLiteral("Gone for good."), QStringLiteral("Delete?"),
                                 QStringLiteral("Remove"))),
                 expected);
    }

    // The label "Archive" is chosen because archive is a tone of its own: the button must still be
    // danger red, so the tone comes from confirm and not from the wording.
    void confirmButtonIsRedWhateverItsLabel() {
        whenOpen([](QWidget* dialog) {
            auto* ok = qobject_cast<OrvuButton*>(buttonLabelled(dialog, QStringLiteral("Archive")));
            QVERIFY(ok);
            QCOMPARE(ok->tone(), ButtonTone::danger);
            QCOMPARE(ok->background(), argb(OrvuThemeX::orvu(ok).danger));
            QVERIFY(buttonLabelled(dialog, QStringLiteral("Cancel")));
            // The dialog has to be closed by some answer, or runTask would go on waiting. Escape
            // gives the false expected below.
            QTest::keyClick(dialog, Qt::Key_Escape);
        });
        QCOMPARE(runTask(confirm(&m_window, QStringLiteral("m"), QStringLiteral("t"), QStringLiteral("Archive"))), false);
    }

    // An expected value that is present is the accepted text, and nullopt means the prompt was
    // dismissed. "    " with Enter therefore gives an empty string, which callers can tell from
    // Cancel.
    void promptAnswers_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("how");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("Enter trims") << "  Reels 2024 \t"
                                     << "enter" << std::optional<QString>("Reels 2024");
        QTest::newRow("button trims") << " a b "
                                      << "button" << std::optional<QString>("a b");
        QTest::newRow("only spaces") << "    "
                                     << "enter" << std::optional<QString>("");
        QTest::newRow("Cancel") << "kept?"
                                << "Cancel" << std::optional<QString>();
        QTest::newRow("Escape") << "kept?"
                                << "escape" << std::optional<QString>();
    }
    void promptAnswers() {
        QFETCH(QString, typed);
        QFETCH(QString, how);
        QFETCH(std::optional<QString>, expected);
        whenOpen([typed, how](QWidget* dialog) {
            auto* field = dialog->findChild<QLineEdit*>();
            QVERIFY(field);
            // The initial text has to be there before anything is typed, which also shows that
            // this is the prompt's own field.
            QCOMPARE(field->text(), QStringLiteral("initial"));
            QCOMPARE(field->width(), 360);
            // Focus may arrive a little after the popup is shown, so it is waited for.
            QTRY_VERIFY(field->hasFocus());
            // Typing then replaces "initial". Without the selection, the typed text would be added
            // to it.
            field->selectAll();
            QTest::keyClicks(field, typed);
            // "button" stands for the accepting button, labelled "Rename" by the call below.
            // Another word, such as "Cancel", is itself the label to click.
            if (how == QLatin1String("enter"))
                QTest::keyClick(field, Qt::Key_Return);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(field, Qt::Key_Escape);
            else
                QTest::mouseClick(
                    buttonLabelled(dialog, how == QLatin1String("button") ? QStringLiteral("Rename") : how),
                    Qt::LeftButton);
        });
        QCOMPARE(runTask(promptText(&m_window, QStringLiteral("Rename"), QStringLiteral("Rename file"),
                                    QStringLiteral("initial"))),
                 expected);
    }

    // A prompt belongs to the widget that asked: when that widget goes (its screen was replaced), the prompt
    // leaves the screen with it and the answer is no, without any event loop of the prompt's own in between.
    void promptsGoWithTheWidgetThatAsked() {
        // The first round asks with confirm, the second with promptText.
        for (const bool textPrompt : {false, true}) {
            auto* asker = new QWidget(&m_window);
            asker->show();
            std::optional<bool> confirmed;
            // The outer optional tells whether an answer has come, the inner one what it was. A
            // dismissed prompt leaves the outer set and the inner empty, while a prompt still
            // waiting leaves the outer empty.
            std::optional<std::optional<QString>> typed;
            // The coroutine reaches the locals through the lambda's captures, so the lambda is
            // kept in a named variable that outlives the waiting task.
            auto ask = [&]() -> QCoro::Task<> {
                if (textPrompt)
                    typed = co_await promptText(asker, QStringLiteral("Rename"), QStringLiteral("Rename file"));
                else
                    confirmed = co_await confirm(asker, QStringLiteral("m"), QStringLiteral("t"));
            };
            // Not handed to runTask, because the test has to go on and delete the asker while the
            // prompt is still waiting.
            QCoro::Task<> asking = ask();
            QTRY_VERIFY(QApplication::activePopupWidget());
            // A QPointer becomes null when its widget is destroyed, which is how the check after
            // the delete can see it.
            const QPointer<QWidget> dialog = QApplication::activePopupWidget();
            // The dialog is a child of the asker, so deleting the asker destroys it within the
            // same call.
            QCOMPARE(dialog->parent(), asker);
            delete asker;
            QVERIFY(dialog.isNull());
            // The waiting coroutine may be resumed on a later turn of the event loop, so the
            // answer is waited for while the dialog is already gone.
            QTRY_VERIFY(confirmed.has_value() || typed.has_value());
            if (textPrompt)
                QCOMPARE(*typed, std::nullopt);
            else
                QCOMPARE(*confirmed, false);
            QVERIFY(!QApplication::activePopupWidget());
        }
    }

    // Buttons paint their text as it is, so an "&" in it (ours, or a portal's tenant or folder name) is a
    // character and never a keyboard shortcut.
    void ampersandsInButtonTextsAreNoShortcuts() {
        // Holds both marks that Qt treats specially: "&" makes a shortcut in button texts, and
        // "[*]" is the place of the modified mark in window titles.
        const QString text = QStringLiteral("R&D [*]");
        OrvuButton button(text, [] {});
        TextButton link(text);
        HeaderChip chip(std::nullopt, QStringLiteral("Profile"), 120);
        // The chip starts with another text, so this also covers text that is set later.
        chip.setContent(std::nullopt, text, true);
        for (const QAbstractButton* b : std::initializer_list<const QAbstractButton*>{&button, &link, &chip}) {
            QCOMPARE(b->text(), text);
            QVERIFY(b->shortcut().isEmpty());
        }
        // A chip without text is named after its tool tip, as written, not as the tool tip's markup.
        setPlainToolTip(&chip, QStringLiteral("Switch <tenant>"));
        chip.setContent(std::nullopt, QString(), true);
        QCOMPARE(chip.accessibleName(), QStringLiteral("Switch <tenant>"));
        // Qt shows a doubled "[*]" in a window title as a literal one, so the mark is written
        // twice while "&" stays as it is.
        QCOMPARE(plainWindowTitle(text), QStringLiteral("R&D [*][*]"));
    }

    // Renders an enabled and a disabled button on white and compares the middle pixel with the
    // tone blended by the expected opacity, in both themes.
    void disabledButtonKeepsItsToneAtReducedOpacity() {
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            useTheme(brightness);
            int presses = 0;
            OrvuButton enabled(QString(), [&] { ++presses; }, {.tone = ButtonTone::archive});
            // A button without a callback is disabled, as the next line checks.
            OrvuButton disabled(QString(), nullptr, {.tone = ButtonTone::archive});
            QVERIFY(!disabled.isEnabled());
            for (OrvuButton* button : {&enabled, &disabled}) {
                button->resize(120, 36);
                QImage image(button->size(), QImage::Format_ARGB32);
                image.fill(Qt::white);
                // The flags leave out the window background, so a translucent button blends with
                // the white of the image.
                button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
                const QColor tone = argb(OrvuThemeX::orvu(button).archive);
                // The centre of a 120 by 36 button. The buttons have no text, so no letter covers
                // this pixel.
                const QColor middle = image.pixelColor(60, 18);
                const double opacity = button->isEnabled() ? 1.0 : OrvuButton::kDisabledOpacity;
                // The colour over white, per channel. At opacity 1 it is the channel itself; at
                // 0.5, for instance, a channel of 100 would give 50 + 127.5 = 177.5, rounded to
                // 178.
                const auto blended = [&](int channel) { return qRound(channel * opacity + 255 * (1 - opacity)); };
                // Painting may round differently from the formula, so each channel may be off by
                // one.
                QVERIFY2(qAbs(middle.red() - blended(tone.red())) <= 1 &&
                             qAbs(middle.green() - blended(tone.green())) <= 1 &&
                             qAbs(middle.blue() - blended(tone.blue())) <= 1,
                         qPrintable(middle.name() + QStringLiteral(" for ") + tone.name()));
            }
            QTest::mouseClick(&disabled, Qt::LeftButton);
            QTest::mouseClick(&enabled, Qt::LeftButton);
            // Both buttons were clicked, but only the enabled one counts.
            QCOMPARE(presses, 1);
        }
        useTheme(Brightness::light);
    }

    // The widgets are made once and live through the theme changes, so the checks show that
    // colours follow the theme in force and are not fixed at construction.
    void toneAndKindColours() {
        OrvuButton gold(QStringLiteral("Go"), [] {}, {.tone = ButtonTone::gold});
        OrvuButton neutral(QStringLiteral("Go"), [] {}, {.tone = ButtonTone::neutral});
        Pill stalled(QStringLiteral("Stalled"), PillKind::stalled);
        Pill paused(QStringLiteral("Paused"), PillKind::paused);
        Pill progress(QStringLiteral("Uploading"), PillKind::inProgress);
        PathChip chip(QStringLiteral("/a/b"));
        useTheme(Brightness::light);
        QCOMPARE(gold.foreground(), argb(0xFF333333));
        QCOMPARE(neutral.foreground(), argb(OrvuThemeX::orvu(&neutral).textPrimary));
        QCOMPARE(progress.colors().first, argb(OrvuThemeX::orvu(&progress).infoBg));
        QCOMPARE(chip.textColor(), argb(OrvuThemeX::orvu(&chip).primary));
        const auto lightStalled = stalled.colors();
        useTheme(Brightness::dark);
        QCOMPARE(gold.foreground(), QColor(Qt::white));
        QCOMPARE(chip.textColor(), argb(0xFF9DB7F0));
        QCOMPARE(stalled.colors(), lightStalled); // the amber pairs are the same in both themes
        QCOMPARE(stalled.colors(), std::make_pair(argb(0xFFFFE8C2), argb(0xFF8A5A00)));
        QCOMPARE(paused.colors(), std::make_pair(argb(0xFFFFF3CD), argb(0xFF7A5A00)));
        useTheme(Brightness::light);
    }

    // A path chip shows the whole path wherever it has the room (in a line with room to spare, or given exactly
    // its size hint), and cuts it only where it has less.
    void pathChipCutsOnlyWhatDoesNotFit_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("lineWidth"); // 0: the chip alone, at its size hint less `short`
        // Counts only for the chip alone, where it is taken off the width of the size hint.
        QTest::addColumn<int>("shortBy");
        QTest::addColumn<bool>("whole");
        QTest::newRow("in a wide line") << "acme/alice" << 1500 << 0 << true;
        QTest::newRow("long, in a wide line") << "acme/uploads/2024/quarterly reports" << 1500 << 0 << true;
        QTest::newRow("at its size hint") << "acme/alice" << 0 << 0 << true;
        QTest::newRow("one pixel short") << "acme/alice" << 0 << 1 << false;
        QTest::newRow("in a narrow line") << "acme/uploads/2024/quarterly reports" << 200 << 0 << false;
    }
    void pathChipCutsOnlyWhatDoesNotFit() {
        QFETCH(QString, path);
        QFETCH(int, lineWidth);
        QFETCH(int, shortBy);
        QFETCH(bool, whole);
        // The chip stands between two stretches, which take up the spare width of a wide line.
        QWidget line;
        auto* layout = new QHBoxLayout(&line);
        layout->addStretch(1);
        layout->addWidget(new QLabel(QStringLiteral("Path:")));
        auto* inLine = new PathChip(path);
        // Maximum makes the size hint the upper limit: at 1500 pixels the chip gets its hint and
        // no more, at 200 the layout may squeeze it below.
        inLine->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        layout->addWidget(inLine);
        layout->addStretch(1);
        PathChip alone(path);
        PathChip* chip = inLine;
        if (lineWidth > 0) {
            line.resize(lineWidth, 40);
            line.show();
        } else {
            chip = &alone;
            alone.resize(alone.sizeHint().width() - shortBy, alone.sizeHint().height());
            alone.show();
        }
        // Layout and resize events must be handled before the shown text is read.
        QApplication::processEvents();
        if (whole) {
            QCOMPARE(chip->shownText(), path);
        } else {
            // U+2026 is the ellipsis. It replaces at least one character, so the cut text is no
            // longer than the path.
            QVERIFY2(chip->shownText().endsWith(QChar(0x2026)), qPrintable(chip->shownText()));
            QVERIFY(chip->shownText().size() <= path.size());
        }
    }

    void dropdownCallsBackWithTheChosenValue() {
        std::optional<QString> chosen;
        OrvuDropdown<QString> box(
            QStringLiteral("b"), {{"a", "Alpha"}, {"b", "Beta"}, {"c", "Gamma"}},
            [&](const QString& value) { chosen = value; }, 140);
        QCOMPARE(box.size(), QSize(140, 32));
        QCOMPARE(box.currentText(), QStringLiteral("Beta"));
        // Emits the signal that a choice by hand would cause. The callback gets the value "c", not
        // the label "Gamma" or the index.
        box.activated(2);
        QCOMPARE(chosen, QStringLiteral("c"));
        // A value that is not among the entries leaves the box without a value.
        box.setValue(QStringLiteral("zzz"));
        QCOMPARE(box.value(), std::nullopt);
    }

    // The view follows the notifier: each set() replaces the branding, and the logo must adapt its
    // size or fall back to the generic mark.
    void brandLogoShowsOnlyLogosThatDecodeWithinLimits() {
        BrandingNotifier branding;
        BrandLogo logo(branding, 44);
        QVERIFY(!logo.showsLogo()); // the built-in look has no logo: the generic mark
        QCOMPARE(logo.size(), QSize(44, 44));

        Branding wide = Branding();
        wide.logoBytes = png(QSize(400, 100));
        branding.set(wide);
        QVERIFY(logo.showsLogo());
        // The limit is 1.9 * 44 = 83.6, rounded up to 84. At full height the 400 by 100 logo would
        // be 176 wide, so here the width decides the scale.
        QVERIFY(logo.width() <= qCeil(1.9 * 44));
        QVERIFY(logo.height() <= 44);

        // Data that is no image, an image one pixel over the side limit, and no data. The first
        // comes right after a logo that did show, so the old picture must be dropped as well.
        for (const QByteArray& bad : {QByteArray("not an image"), png(QSize(kMaxLogoSide + 1, 2)), QByteArray()}) {
            Branding broken = Branding();
            broken.logoBytes = bad;
            branding.set(broken);
            QVERIFY(!logo.showsLogo());
            QCOMPARE(logo.size(), QSize(44, 44));
        }
        // A small logo is enlarged to its box: 10 by 10 becomes 44 wide.
        QVERIFY(decodeLogo(png(QSize(10, 10)), QSize(44, 44)).width() == 44);
    }
};

// Provides main() with a QApplication and runs the private slots. The moc include below is needed
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(CommonViewsTest)
#include "common_views_test.moc"
