/*
 * Declares a widget for one unfinished upload that reports its button presses as signals and
 * leaves the work to the receiver. setRow supplies the upload and setNarrow the width mode; they
 * can be called in either order and repeatedly.
 */
#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/clamped_text.h"
#include "presentation/widgets/orvu_button.h"

#include <QList>
#include <QWidget>

class QBoxLayout;

namespace loftbay {

class ResumableRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;
    static constexpr int kHeadingWidth = 208;

    ResumableRow(QWidget* parent = nullptr);
    void setRow(const ResumableUpload& upload, bool first, bool resumeEnabled);
    void setNarrow(bool narrow);
    // Refers to the row's own copy, which the next setRow overwrites.
    const ResumableUpload& upload() const { return m_upload; }
    QString text() const;
    OrvuButton* resumeButton() const { return m_resume; }
    OrvuButton* locateButton() const { return m_locate; }
    OrvuButton* deleteButton() const { return m_delete; }
    OrvuButton* startOverButton() const { return m_startOver; }
    bool showsHeading() const;

Q_SIGNALS:
    // Emitted by both "Resume" and "Locate & Resume"; the receiver tells them apart by whether the
    // upload has a localPath.
    void resumeRequested(const loftbay::ResumableUpload& upload);
    void deleteRequested(const loftbay::ResumableUpload& upload);
    void startOverRequested(const loftbay::ResumableUpload& upload);

private:
    void _arrange();

    ResumableUpload m_upload;
    bool m_first = false;
    bool m_narrow = false;
    // Whether m_layout already matches m_narrow; false forces the next _arrange to rebuild it.
    bool m_arranged = false;
    QWidget* m_heading;
    // Does not own the widgets: they are children of m_heading.
    QList<QWidget*> m_headingParts;
    QWidget* m_divider;
    ClampedText* m_text;
    QWidget* m_buttons;
    OrvuButton* m_resume;
    OrvuButton* m_locate;
    OrvuButton* m_startOver;
    OrvuButton* m_delete;
    QBoxLayout* m_layout;
};

} // namespace loftbay
