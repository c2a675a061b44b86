#pragma once

#include "theme/orvu_colors.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QList>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QHBoxLayout;
class QPainter;
class QVBoxLayout;

namespace loftbay {

// Glyphs of the bundled Material Icons font.
namespace MaterialIcon {
inline constexpr char16_t accountCircle = 0xE853;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t archive = 0xE149;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t cloudUpload = 0xE2C3;
inline constexpr char16_t darkMode = 0xE51C;
inline constexpr char16_t deleteForever = 0xE872;
inline constexpr char16_t dns = 0xE875;
inline constexpr char16_t edit = 0xE3C9;
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t expandMore = 0xE5CF;
inline constexpr char16_t folder = 0xE2C7;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t lightMode = 0xE518;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t mail = 0xE158;
inline constexpr char16_t pause = 0xE034;
inline constexpr char16_t playArrow = 0xE037;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t speed = 0xE9E4;
inline constexpr char16_t storage = 0xE1DB;
inline constexpr char16_t unarchive = 0xE169;
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t visibilityOff = 0xE8F5;
inline constexpr char16_t workers = 0xE7EF; // group
inline constexpr char16_t hourglassEmpty = 0xE88B;
inline constexpr char16_t arrowCircleUp = 0xF182;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t pauseCircle = 0xE1A2;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t download = 0xF090;
inline constexpr char16_t devices = 0xE1B1;
inline constexpr char16_t folderOpen = 0xE2C8;
inline constexpr char16_t business = 0xE0AF;
inline constexpr char16_t arrowDropDown = 0xE5C5;
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t powerSettings = 0xE8AC;
inline constexpr char16_t phone = 0xE0CD;
} // namespace MaterialIcon

// A rounded rectangle, antialiased; with a border, the stroke sits inside `rect` so that it stays crisp.
void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
                 std::optional<QColor> border = std::nullopt, double borderWidth = 1.0);

// Sets a tool tip that shows exactly the given text: portal and file names are never read as markup.
void setPlainToolTip(QWidget* widget, const QString& text);
// The text last given to setPlainToolTip, as given.
QString plainToolTip(const QWidget* widget);
// A window title that shows exactly the given text: Qt reads "[*]" in a title as the unsaved-changes mark.
QString plainWindowTitle(QString text);

enum class ButtonTone { primary, gold, success, danger, archive, neutral };

enum class PillKind { complete, inProgress, archived, queued, stalled, paused };

// How a painted button stands. Views that paint many buttons themselves (the file cards, the file list) pass
// what they know of the pointer and the focus; the button widgets pass their own state.
struct ButtonLook {
    bool enabled = true;
    bool hover = false;
    bool down = false;
    bool focus = false;
};

// The fill and label colour of a button tone in the theme `themed` is drawn in.
QColor toneFill(const QWidget* themed, ButtonTone tone);
QColor toneInk(const QWidget* themed, ButtonTone tone);
// An OrvuButton's face (small or normal) in `box`; a narrower padding than the button's own leaves more room
// for the label of a narrow painted button.
void paintButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label,
                     std::optional<char16_t> icon, ButtonTone tone, bool small, ButtonLook look,
                     std::optional<double> padding = std::nullopt);
// An IconButton's face in `box`.
void paintIconButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, char16_t glyph,
                         quint32 OrvuColors::*color, double iconSize, ButtonLook look);
// A Pill's background and text colours, natural size and face.
std::pair<QColor, QColor> pillColors(const QWidget* themed, PillKind kind);
QSize pillSize(const QString& label);
void paintPill(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label, PillKind kind);
// A PathChip's font and face.
QFont pathChipFont(double fontSize);
void paintPathChip(QPainter& p, const QWidget* themed, const QRectF& box, const QString& path, double fontSize);

// Text in one of the theme's colours, recoloured whenever the theme changes. Plain text: what it shows often
// comes from the portal or the file system and is never read as markup (a caller with fixed markup of its own
// may switch the format explicitly).
class OrvuLabel : public QLabel {
    Q_OBJECT
public:
    OrvuLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
    void setColor(quint32 OrvuColors::*color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _recolor();
    quint32 OrvuColors::*m_color;
};

// A titled card: the title (and an optional trailing view at the right end) over the child, which spans the
// card's width.
class SectionCard : public QFrame {
    Q_OBJECT
public:
    SectionCard(const QString& title, QWidget* trailing, QWidget* child, QWidget* parent = nullptr);

    QString title() const;
    QWidget* trailing() const { return m_trailing; }
    QWidget* child() const { return m_child; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrvuLabel* m_title;
    QWidget* m_trailing;
    QWidget* m_child;
};

// A flat filled button in one of the tones: optional icon, a gap and the label, centred. Disabled (drawn at
// 45 % opacity, no reaction) when it has no action.
class OrvuButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Options {
        std::optional<char16_t> icon{};
        ButtonTone tone = ButtonTone::primary;
        bool small = false;
        bool expand = false; // span the available width instead of the natural one
    };
    OrvuButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent = nullptr);
    OrvuButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr)
        : OrvuButton(label, std::move(onPressed), Options{}, parent) {}

    void setOnPressed(std::function<void()> onPressed);
    ButtonTone tone() const { return m_options.tone; }
    // The tone's fill and its label colour in the theme in force.
    QColor background() const;
    QColor foreground() const;
    static constexpr double kDisabledOpacity = 0.45;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    std::function<void()> m_onPressed;
    Options m_options;
    bool m_hover = false;
};

// The drop-down box without its value kind; see OrvuDropdown.
class OrvuDropdownBase : public QComboBox {
    Q_OBJECT
public:
    OrvuDropdownBase(int width, std::optional<char16_t> icon, QWidget* parent);

    std::optional<char16_t> icon() const { return m_icon; }
    // The icon in front of the value and of every entry of the open list; none for no icon.
    void setIcon(std::optional<char16_t> icon);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showPopup() override;

private:
    void _recolor();
    std::optional<char16_t> m_icon;
};

// A compact drop-down over values of type T: 32 high and `width` wide, one entry per item in the order
// given. Choosing an entry calls onChanged with its value.
template <typename T> class OrvuDropdown : public OrvuDropdownBase {
public:
    OrvuDropdown(T value, QList<std::pair<T, QString>> items, std::function<void(const T&)> onChanged, int width,
                 std::optional<char16_t> icon = std::nullopt, QWidget* parent = nullptr)
        : OrvuDropdownBase(width, icon, parent), m_items(std::move(items)), m_onChanged(std::move(onChanged)) {
        for (const auto& [item, label] : m_items)
            addItem(label);
        setValue(value);
        connect(this, &QComboBox::activated, this, [this](int index) {
            if (index >= 0 && index < m_items.size() && m_onChanged)
                m_onChanged(m_items[index].first);
        });
    }

    // Replaces the entries (the open list, if any, follows) and shows the entry of `value`.
    void setItems(QList<std::pair<T, QString>> items, const T& value) {
        if (items == m_items) {
            setValue(value);
            return;
        }
        const QSignalBlocker blocker(this);
        m_items = std::move(items);
        clear();
        for (const auto& [item, label] : m_items)
            addItem(label);
        setValue(value);
    }
    const QList<std::pair<T, QString>>& items() const { return m_items; }

    // Shows the entry of `value` (none when no item has it).
    void setValue(const T& value) {
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items[i].first == value) {
                if (currentIndex() != int(i))
                    setCurrentIndex(int(i));
                return;
            }
        }
        setCurrentIndex(-1);
    }
    std::optional<T> value() const {
        const int index = currentIndex();
        if (index < 0 || index >= m_items.size())
            return std::nullopt;
        return m_items[index].first;
    }

private:
    QList<std::pair<T, QString>> m_items;
    std::function<void(const T&)> m_onChanged;
};

// A fully rounded status badge.
class Pill : public QWidget {
    Q_OBJECT
public:
    Pill(const QString& label, PillKind kind, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    PillKind kind() const { return m_kind; }
    void setLabel(const QString& label);
    void setKind(PillKind kind);
    // Background and text of the kind in the theme in force.
    std::pair<QColor, QColor> colors() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    PillKind m_kind;
};

// A path in a monospace font on a tinted chip, cut with an ellipsis when too long.
class PathChip : public QWidget {
    Q_OBJECT
public:
    PathChip(const QString& path, double fontSize = 12.5, QWidget* parent = nullptr);

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QColor textColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont _font() const;
    QString m_path;
    double m_fontSize;
};

// A borderless button whose label is drawn in the link colour: the dialogs' "Cancel" and "Close".
class TextButton : public QAbstractButton {
    Q_OBJECT
public:
    TextButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The small dialogs' window: a popup (so that a click outside dismisses it, as Escape does) holding one card
// with the title, a body and a row of actions at the right.
class OrvuDialog : public QDialog {
    Q_OBJECT
public:
    OrvuDialog(QWidget* context, const QString& title);

    QVBoxLayout* body() const { return m_body; }
    QHBoxLayout* actions() const { return m_actions; }
    // Sizes and centres it over its window, then waits for the answer.
    int run();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static constexpr double kRadius = 14;
    QVBoxLayout* m_body;
    QHBoxLayout* m_actions;
};

// Modal yes/no question with "Cancel" and a red confirm button. Escape, Cancel or a click outside answer no.
bool confirm(QWidget* context, const QString& message, const QString& title,
             const QString& okLabel = QStringLiteral("Delete"));

// Modal one-line prompt. The text with surrounding whitespace trimmed (Enter or the OK button; empty text
// included), or none when dismissed (Escape, Cancel or a click outside).
std::optional<QString> promptText(QWidget* context, const QString& okLabel, const QString& title,
                                  const std::optional<QString>& initial = std::nullopt);

// One line of text in one of the theme's colours, cut with an ellipsis when it does not fit.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight = QFont::Normal,
                QWidget* parent = nullptr);
    QString text() const { return m_text; }
    void setText(const QString& text);
    void setFont(const QFont& font);
    void setColor(quint32 OrvuColors::*color);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    quint32 OrvuColors::*m_color;
    QFont m_font;
};

// A round icon button in one of the theme's colours, with an accessible name and a tool tip.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(char16_t glyph, quint32 OrvuColors::*color, const QString& toolTip, QWidget* parent = nullptr,
               double iconSize = 20);
    void setGlyph(char16_t glyph);
    char16_t glyph() const { return m_glyph; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    quint32 OrvuColors::*m_color;
    double m_iconSize;
};

// A glyph of the bundled icon font as an icon (menus), drawn in one of the theme's colours as it is when painted.
QIcon glyphIcon(char16_t glyph, quint32 OrvuColors::*color);

// An icon from the bundled icon font in one of the theme's colours.
OrvuLabel* iconLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent);

} // namespace loftbay
