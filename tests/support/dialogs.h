#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

namespace loftbay::test {

// Answers the next dialog by clicking the button with that label, after typing `typed` into its text field
// when given. It polls from the event loop: the dialog may open some turns after the click that asks for it
// (later on a busy machine), so wait for `asked` (QTRY_VERIFY) before checking what the answer did.
inline void answerDialog(const QString& label, bool* asked, const QString& typed = {}) {
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, label, asked, typed] {
        QWidget* dialog = QApplication::activePopupWidget();
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        *asked = true;
        if (!typed.isEmpty())
            if (auto* field = dialog->findChild<QLineEdit*>())
                QTest::keyClicks(field, typed);
        for (auto* button : dialog->findChildren<QAbstractButton*>())
            if (button->text() == label)
                QTest::mouseClick(button, Qt::LeftButton);
    });
    poll->start();
}

} // namespace loftbay::test
