#pragma once

// Reading the dashboard's upload lists through their models, and pressing a resumable row's buttons where the
// delegate draws them. For the views' tests only (it needs the widgets library).

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/keyed_list_model.h"
#include "presentation/widgets/resumable_bar.h"

#include <QStringList>
#include <QTest>

namespace loftbay::test {

// The values of one role over all rows, in order.
inline QStringList roleTexts(const QAbstractItemModel* model, int role) {
    QStringList texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.append(model->index(row, 0).data(role).toString());
    return texts;
}

// The first row whose `role` holds `value`, or -1.
inline int rowWhere(const QAbstractItemModel* model, int role, const QVariant& value) {
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data(role) == value)
            return row;
    return -1;
}

// The row of the resumable upload of that original name, or -1.
inline int resumableRow(const ResumableBar* bar, const QString& name) {
    return rowWhere(bar->model(), ResumablesModel::NameRole, name);
}

// Whether the row shows a button for `action`.
inline bool showsAction(const ResumableBar* bar, int row, ResumablesModel::Action action) {
    return row >= 0 && !bar->actionRect(row, action).isNull();
}

// A left click in the middle of the row's button for `action`; false when the row has no such button.
inline bool clickAction(ResumableBar* bar, int row, ResumablesModel::Action action) {
    const QRect rect = row >= 0 ? bar->actionRect(row, action) : QRect();
    if (rect.isNull())
        return false;
    QTest::mouseClick(bar->view()->viewport(), Qt::LeftButton, {}, rect.center());
    return true;
}

} // namespace loftbay::test
