#pragma once

#include <QAbstractButton>
#include <QList>
#include <QWidget>
#include <functional>

namespace loftbay {

// One row of the settings pop-over: the label, one cell per choice (the current one filled), an optional unit.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& label, const QString& unit, std::function<void(int)> onChosen, QWidget* parent = nullptr);
    void setChoices(const QList<int>& choices, int current);
    QList<int> choices() const { return m_choices; }
    int current() const { return m_current; }
    // The cell of a choice, for keyboard and tests; null when there is none.
    QAbstractButton* cell(int choice) const;

private:
    std::function<void(int)> m_onChosen;
    QList<int> m_choices;
    int m_current = 0;
    QWidget* m_group;
    QList<QAbstractButton*> m_cells;
};

} // namespace loftbay
