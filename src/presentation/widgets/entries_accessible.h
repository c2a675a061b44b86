#pragma once

#include "presentation/widgets/entries_view.h"

class QAccessibleInterface;

namespace loftbay {

// Makes the files views' painted entries visible to assistive technology (screen readers, the Windows UI
// Automation bridge, AT-SPI): the view is a list whose children are its entries, each with its name, what it
// is (folder or file, its status), its actions and, as child buttons, the buttons it paints, disabled ones
// with the reason. Installed once per process; EntriesView does it as the first view is made.
void installEntriesAccessibility();

// The interface of a view's entry and of one of its buttons (null when there is none), for the view's focus
// events.
QAccessibleInterface* entryAccessible(EntriesView* view, int row);
QAccessibleInterface* entryButtonAccessible(EntriesView* view, int row, EntryAction action);

} // namespace loftbay
