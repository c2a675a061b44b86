/*
 * Lets assistive technology see the painted entries and buttons of an EntriesView as a tree: the
 * view is a list, its rows are list items, and their painted buttons are push buttons. The factory
 * makes the view's interface, which creates the others on demand and keeps their ids in one cache.
 * Entry and button interfaces hold a guarded view pointer and a key, and look up row, text,
 * rectangle and state anew when asked. Actions go back to the view through runAction.
 * installEntriesAccessibility has to run first, since without the factory the lookups at the end
 * return null.
 */
#include "presentation/widgets/entries_accessible.h"

#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/files_model.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace loftbay {

namespace {

class EntriesViewAccessible;

// What an action is called for assistive technology: the button's own label, or the word its icon stands for.
QString actionText(const EntryButton& button) {
    return button.label.isEmpty() ? entryActionName(button.action) : button.label;
}

// Declared ahead because entries and buttons reach their siblings through the view's cache, whose
// class is defined after them. Null for a null view or one whose interface was not made by the
// factory below.
EntriesViewAccessible* viewInterface(EntriesView* view);

// The interfaces below stand for a row by its key, not its number: a refresh that moves the entry keeps
// its interface, and one that drops it leaves the interface invalid.

// One entry of a files view: a list item named as the entry, described by what it is, with the entry's
// actions and its painted buttons as children.
class EntryAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryAccessible(EntriesView* view, QString key) : m_view(view), m_key(std::move(key)) {}

    // Looked up on each call, so it follows the entry when rows move. A negative result means the
    // view or the entry is gone, and the methods below then answer with empty or invalid values.
    int row() const { return m_view ? m_view->filesModel()->rowOf(m_key) : -1; }

    bool isValid() const override { return row() >= 0; }
    // An entry is painted, not a widget, so there is no QObject to tie the interface to; it has to
    // be registered and deleted by id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_view.data()); }
    int childCount() const override { return m_view ? int(m_view->buttonsOf(row()).size()) : 0; }
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    QString text(QAccessible::Text t) const override {
        const int r = row();
        if (r < 0)
            return {};
        const FilesModel& model = *m_view->filesModel();
        switch (t) {
        case QAccessible::Name:
            return model.data(model.index(r), Qt::AccessibleTextRole).toString();
        case QAccessible::Description: {
            QStringList parts;
            if (model.kindAt(r) == FilesModel::Kind::folder) {
                parts << QCoreApplication::translate("EntriesView", "Folder")
                      << model.text(r, FilesModel::ItemCountTextRole);
            } else {
                parts << QCoreApplication::translate("EntriesView", "File")
                      << model.text(r, FilesModel::StatusTextRole) << model.text(r, FilesModel::SizeTextRole)
                      << model.text(r, FilesModel::ArchivedTextRole);
            }
            // Roles without a value would leave stray commas. A file with only a size, say "2 MB",
            // gives "File", "", "2 MB", "" and is described as "File, 2 MB".
            parts.removeAll(QString());
            return parts.join(QStringLiteral(", "));
        }
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const int r = row();
        if (r < 0)
            return {};
        const QRect local = m_view->itemRect(r);
        // itemRect is relative to the viewport, while accessibility rectangles are in screen
        // coordinates.
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const int r = row();
        if (r < 0) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        // Selection follows the current row here, so at most one entry reports itself as selected.
        const bool current = m_view->currentIndex().row() == r;
        s.selected = current;
        // When one of the entry's actions has the focus, the matching button reports it instead;
        // claiming it here too would name two focused elements.
        s.focused = current && m_view->hasFocus() && !m_view->focusedAction();
        s.invisible = !m_view->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The cast must come before the conversion to void*: with two base classes the action
        // interface lies at another address than `this`.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    // Every action the entry offers now; disabled ones are left out here (they are its disabled buttons).
    QStringList actionNames() const override {
        QStringList names;
        if (m_view)
            for (const EntryButton& action : m_view->actionsOf(row()))
                if (action.enabled)
                    names << actionText(action);
        return names;
    }
    // The names handed out are already the texts shown to the user, so they serve as their own
    // translation.
    QString localizedActionName(const QString& name) const override { return name; }
    QString localizedActionDescription(const QString& name) const override { return name; }
    void doAction(const QString& name) override {
        if (!m_view)
            return;
        const int r = row();
        // Matches by the same text that actionNames() returns. A name that is unknown, or whose
        // action has been disabled since it was listed, does nothing.
        for (const EntryButton& action : m_view->actionsOf(r))
            if (action.enabled && actionText(action) == name)
                m_view->runAction(r, action.action);
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        if (!m_view)
            return {};
        for (const EntryButton& action : m_view->actionsOf(row())) {
            // The first action with this name decides; actions outside the cases below report no
            // key.
            if (actionText(action) != name)
                continue;
            switch (action.action) {
            case EntryAction::open:
            case EntryAction::preview:
                return {QStringLiteral("Return")};
            case EntryAction::rename:
                return {QStringLiteral("F2")};
            case EntryAction::remove:
                return {QStringLiteral("Delete")};
            default:
                return {};
            }
        }
        return {};
    }

    const QString& key() const { return m_key; }

private:
    QPointer<EntriesView> m_view;
    QString m_key;
};

// One painted button of an entry: a push button, disabled with the reason as its description.
class EntryButtonAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    EntryButtonAccessible(EntriesView* view, QString key, EntryAction action)
        : m_view(view), m_key(std::move(key)), m_action(action) {}

    // The button as the view has it now, or none once the view is gone or it has no such button
    // for the entry. The other methods start from this, so enabled state, label and place are
    // never stale copies.
    std::optional<EntryButton> button() const {
        if (!m_view)
            return std::nullopt;
        return m_view->buttonOf(m_view->filesModel()->rowOf(m_key), m_action);
    }
    EntryAction action() const { return m_action; }
    const QString& key() const { return m_key; }

    bool isValid() const override { return button().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_view && m_view->window() ? m_view->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* parent() const override;
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        const std::optional<EntryButton> b = button();
        if (!b)
            return {};
        if (t == QAccessible::Name)
            return actionText(*b);
        // A tooltip equal to the name is left out, or a screen reader would say the same words
        // twice. For a disabled button this is where the reason is read from.
        if (t == QAccessible::Description && b->toolTip != actionText(*b))
            return b->toolTip;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const std::optional<EntryButton> b = button();
        if (!b)
            return {};
        // The painted rectangle has fractional coordinates; this takes the smallest whole-pixel
        // one around it. A button from x = 10.4 to 30.6 becomes 10 to 31, 21 pixels wide.
        const QRect local = b->rect.toAlignedRect();
        return QRect(m_view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        const std::optional<EntryButton> b = button();
        if (!b) {
            s.invalid = true;
            return s;
        }
        s.disabled = !b->enabled;
        s.focusable = b->enabled;
        // Needs all three: the view has the focus, this entry is the current row, and the focused
        // action is this one. It is the counterpart of the test in EntryAccessible::state().
        s.focused = m_view->hasFocus() && m_view->currentIndex().row() == m_view->filesModel()->rowOf(m_key) &&
                    m_view->focusedAction() == m_action;
        s.invisible = !m_view->isVisible();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        const std::optional<EntryButton> b = button();
        // A disabled button offers no press at all, and doAction checks again in case the state
        // changed in between.
        return b && b->enabled ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        const std::optional<EntryButton> b = button();
        if (b && b->enabled && name == pressAction())
            m_view->runAction(m_view->filesModel()->rowOf(m_key), m_action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<EntriesView> m_view;
    QString m_key;
    EntryAction m_action;
};

// The view: a list of its entries. The interfaces of entries and buttons are made when first asked for and
// kept by key, so that each keeps one identity for as long as the view lives.
class EntriesViewAccessible final : public QAccessibleWidget {
public:
    explicit EntriesViewAccessible(EntriesView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // Entry and button interfaces have no QObject whose end would remove them, so they are deleted
    // here with the view's interface.
    ~EntriesViewAccessible() override {
        for (const QAccessible::Id id : std::as_const(m_ids))
            QAccessible::deleteAccessibleInterface(id);
    }

    // The cast holds because the constructor accepts only an EntriesView.
    EntriesView* view() const { return static_cast<EntriesView*>(widget()); }

    int childCount() const override { return view()->filesModel()->rowCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        return entry(view()->filesModel()->keyAt(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const EntryAccessible*>(child);
        // The parent check rejects entries of another view. An entry that has left the listing
        // yields the negative number from row().
        return item && item->parent() == this ? item->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        // The point arrives in screen coordinates and indexAt expects viewport ones, the reverse
        // of the mapping in rect().
        const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = view()->currentIndex();
        if (!view()->hasFocus() || !current.isValid())
            return nullptr;
        QAccessibleInterface* item = child(current.row());
        // The deepest focused element wins: a focused button of the current entry if there is one,
        // otherwise the entry itself.
        if (QAccessibleInterface* button = item ? item->focusChild() : nullptr)
            return button;
        return item;
    }

    QAccessibleInterface* entry(const QString& key) const {
        // The prefix keeps entries and buttons apart in the shared cache, as both are stored under
        // the same entry key.
        return _cached(QStringLiteral("e\n") + key, [&] { return new EntryAccessible(view(), key); });
    }
    QAccessibleInterface* button(const QString& key, EntryAction action) const {
        // The line break ends the action number. Without it, action 3 with key "7x" and action 37
        // with key "x" would both give "b37x". The key is appended after arg(), so a "%1" inside
        // it stays untouched.
        return _cached(QStringLiteral("b%1\n").arg(int(action)) + key,
                       [&] { return new EntryButtonAccessible(view(), key, action); });
    }

private:
    // Returns the interface kept under `id`, or makes and registers one. Reusing it matters beyond
    // speed: indexOfChild compares parent pointers, which works only while a key maps to a single
    // entry interface.
    template <typename Make>
    QAccessibleInterface* _cached(const QString& id, Make make) const {
        if (const auto found = m_ids.constFind(id); found != m_ids.cend())
            return QAccessible::accessibleInterface(*found);
        // Entries that left the listing are let go now and then, so the cache follows what the view shows.
        if (m_ids.size() > 4 * view()->filesModel()->rowCount() + 256)
            _dropInvalid();
        QAccessibleInterface* made = make();
        // Registering hands the interface to Qt's accessibility cache, which owns it from then on;
        // only the id is kept here, and deletion goes through that id.
        m_ids.insert(id, QAccessible::registerAccessibleInterface(made));
        return made;
    }
    // Removes ids whose interface Qt no longer knows, and deletes those whose entry or button is
    // gone. A pointer obtained earlier to such an interface dangles afterwards.
    void _dropInvalid() const {
        for (auto it = m_ids.begin(); it != m_ids.end();) {
            QAccessibleInterface* iface = QAccessible::accessibleInterface(*it);
            if (!iface || !iface->isValid()) {
                if (iface)
                    QAccessible::deleteAccessibleInterface(*it);
                // erase() returns the next position, so the iterator is advanced only in the other
                // branch.
                it = m_ids.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Mutable because the accessibility getters that fill it on demand are const.
    mutable QHash<QString, QAccessible::Id> m_ids;
};

EntriesViewAccessible* viewInterface(EntriesView* view) {
    return view ? dynamic_cast<EntriesViewAccessible*>(QAccessible::queryAccessibleInterface(view)) : nullptr;
}

QAccessibleInterface* EntryAccessible::child(int index) const {
    const QList<EntryButton> buttons = m_view ? m_view->buttonsOf(row()) : QList<EntryButton>{};
    if (index < 0 || index >= buttons.size())
        return nullptr;
    return viewInterface(m_view)->button(m_key, buttons[index].action);
}

int EntryAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* button = dynamic_cast<const EntryButtonAccessible*>(child);
    // A match also shows that the view is alive, since parent() finds the entry through it; m_view
    // can therefore be used below without a check.
    if (!button || button->parent() != this)
        return -1;
    const QList<EntryButton> buttons = m_view->buttonsOf(row());
    for (qsizetype i = 0; i < buttons.size(); ++i)
        if (buttons[i].action == button->action())
            return int(i);
    return -1;
}

QAccessibleInterface* EntryAccessible::childAt(int x, int y) const {
    // Compares in screen coordinates, as rect() returns them. The first button that contains the
    // point wins.
    for (int i = 0; i < childCount(); ++i) {
        QAccessibleInterface* button = child(i);
        if (button && button->rect().contains(x, y))
            return button;
    }
    return nullptr;
}

QAccessibleInterface* EntryAccessible::focusChild() const {
    // A button is the focus child only while this entry is current and one of its actions is
    // focused; with the focus on the entry as a whole the answer is null.
    if (!m_view || !m_view->hasFocus() || m_view->currentIndex().row() != row() || !m_view->focusedAction())
        return nullptr;
    return viewInterface(m_view)->button(m_key, *m_view->focusedAction());
}

QAccessibleInterface* EntryButtonAccessible::parent() const {
    EntriesViewAccessible* view = viewInterface(m_view);
    return view ? view->entry(m_key) : nullptr;
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    // Qt passes the class name from the meta-object, namespace included, so renaming or moving
    // EntriesView means changing this string too. For other classes null lets Qt go on to its
    // other factories.
    if (className == QLatin1String("loftbay::EntriesView"))
        if (auto* view = qobject_cast<EntriesView*>(object))
            return new EntriesViewAccessible(view);
    return nullptr;
}

} // namespace

void installEntriesAccessibility() {
    static bool installed = false;
    // exchange() sets the flag and returns its old value, so the first call installs the factory
    // and later ones do nothing.
    if (!std::exchange(installed, true))
        QAccessible::installFactory(&factory);
}

// A row outside the listing gives null, through the range check in child().
QAccessibleInterface* entryAccessible(EntriesView* view, int row) {
    EntriesViewAccessible* iface = viewInterface(view);
    return iface ? iface->child(row) : nullptr;
}

// Only a negative row is turned away here. The interface is made from key and action without
// asking whether the entry has such a button; its isValid() tells that.
QAccessibleInterface* entryButtonAccessible(EntriesView* view, int row, EntryAction action) {
    EntriesViewAccessible* iface = viewInterface(view);
    return iface && row >= 0 ? iface->button(view->filesModel()->keyAt(row), action) : nullptr;
}

} // namespace loftbay
