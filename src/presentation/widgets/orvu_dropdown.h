#pragma once

#include <QComboBox>
#include <QList>
#include <QSignalBlocker>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

namespace loftbay {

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

} // namespace loftbay
