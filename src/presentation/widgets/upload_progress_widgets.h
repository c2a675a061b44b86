#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/elided_label.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/pill.h"
#include "presentation/widgets/section_card.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QGridLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace loftbay {

class DashboardController;

// A rounded bar: the track in the theme's track colour, the fill from the left. A new value slides there
// over 200 ms (eased out; every bar on one shared clock). With the label flag, a fill wider than 44 carries its
// percentage in white.
class LabeledProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 200;
    static constexpr int kLabelMinFill = 44;

    LabeledProgressBar(double barHeight, bool label, QWidget* parent = nullptr);
    ~LabeledProgressBar() override;

    void setValue(double value);
    double value() const { return m_target; }
    // The value on screen right now (behind the target while the fill slides).
    double shownValue() const { return m_shown; }
    bool isSliding() const;
    // One frame of the slide, called by the clock all bars share; false when the slide has ended.
    bool advanceSlide();
    void setBarHeight(double barHeight);
    void setLabelled(bool label);
    // The fill in a theme colour (the primary colour unless set) or in a fixed one.
    void setFill(quint32 OrvuColors::*role);
    void setFixedFill(quint32 color);
    QColor fillColor() const;
    // The percentage text, or empty when the fill is too narrow for it (or the bar has no label).
    QString labelText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_target = 0;
    double m_shown = 0;
    double m_height;
    bool m_label;
    quint32 OrvuColors::*m_role = &OrvuColors::primary;
    std::optional<quint32> m_fixed;
    // The slide: from where, since when; moved by the shared slide clock.
    bool m_sliding = false;
    double m_slideFrom = 0;
    QElapsedTimer m_slideTime;
    int m_paintedFill = -1;
    QString m_paintedLabel;
};

// Text wrapped over at most `maxLines` lines, the last one cut with an ellipsis. Plain text.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(quint32 OrvuColors::*color, double pixelSize, int maxLines, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The lines as shown at the current width.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList _lines(int width) const;
    QString m_text;
    quint32 OrvuColors::*m_color;
    QFont m_font;
    int m_maxLines;
};

// ---- The upload queue ----

class QueueRow : public QWidget {
    Q_OBJECT
public:
    explicit QueueRow(QWidget* parent = nullptr);
    void setItem(const QueueItem& item, bool last);
    const QueueItem& item() const { return m_item; }
    QString iconText() const;
    Pill* pill() const { return m_pill; }
    LabeledProgressBar* bar() const { return m_bar; }
    ElidedLabel* nameLabel() const { return m_name; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QueueItem m_item;
    bool m_last = false;
    bool m_first = true;
    OrvuLabel* m_icon;
    ElidedLabel* m_name;
    OrvuLabel* m_size;
    QWidget* m_progressColumn;
    LabeledProgressBar* m_bar;
    QWidget* m_pillColumn;
    Pill* m_pill;
};

// "Upload Queue": one row per queued file, with the count of finished rows and the time left in its header.
class UploadQueueCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadQueueCard(QWidget* parent = nullptr);
    void setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall);
    QString countText() const;
    QString etaText() const;
    QList<QueueRow*> rows() const { return m_rows; }

private:
    OrvuLabel* m_count;
    OrvuLabel* m_eta;
    QWidget* m_box;
    QVBoxLayout* m_boxLayout;
    QList<QueueRow*> m_rows;
};

// ---- Per-worker progress ----

class WorkerRow : public QFrame {
    Q_OBJECT
public:
    explicit WorkerRow(QWidget* parent = nullptr);
    void setStats(const WorkerStats& stats);
    const WorkerStats& stats() const { return m_stats; }
    QString titleText() const;
    QString figuresText() const; // "done/planned | percent | speed"
    bool showsStalled() const;
    LabeledProgressBar* bar() const { return m_bar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WorkerStats m_stats;
    bool m_first = true;
    OrvuLabel* m_title;
    OrvuLabel* m_counts;
    OrvuLabel* m_percent;
    OrvuLabel* m_speed;
    Pill* m_stalled;
    LabeledProgressBar* m_bar;
};

// "Upload Progress": one row per worker of the running job.
class UploadProgressCard : public SectionCard {
    Q_OBJECT
public:
    explicit UploadProgressCard(QWidget* parent = nullptr);
    void setWorkers(const QList<WorkerStats>& workers);
    QList<WorkerRow*> rows() const { return m_rows; }

private:
    QVBoxLayout* m_list;
    QList<WorkerRow*> m_rows;
};

// ---- Overall statistics ----

// One line of text that shrinks its font (down to a floor) to fit its width.
class FitLabel : public QWidget {
    Q_OBJECT
public:
    FitLabel(quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setPixelSize(double pixelSize);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    quint32 OrvuColors::*m_color;
    double m_size;
    QFont::Weight m_weight;
};

// The running job's figures and "Stop Upload". One line from 900 wide; below that the title and the button
// share the first line and the figures wrap under them.
class OverallStatsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 900;

    OverallStatsBar(DashboardController& controller, QWidget* parent = nullptr);
    void setState(const std::optional<OverallStats>& overall, const std::optional<QString>& engineMessage);
    void setWindowWidth(int width);
    bool isOneLine() const { return m_oneLine; }
    // The four values, left to right.
    QStringList values() const;
    QString message() const;
    OrvuButton* stopButton() const { return m_stop; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _arrange();

    DashboardController& m_controller;
    bool m_oneLine = true;
    bool m_arranged = false;
    QWidget* m_titleBox;
    OrvuLabel* m_message;
    OrvuButton* m_stop;
    QList<QWidget*> m_figures;
    QList<FitLabel*> m_values;
    QList<QWidget*> m_dividers;
    QGridLayout* m_grid;
};

// ---- Resumable uploads ----

class ResumableRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;
    static constexpr int kHeadingWidth = 208;

    ResumableRow(QWidget* parent = nullptr);
    void setRow(const ResumableUpload& upload, bool first, bool resumeEnabled);
    void setNarrow(bool narrow);
    const ResumableUpload& upload() const { return m_upload; }
    QString text() const;
    OrvuButton* resumeButton() const { return m_resume; }
    OrvuButton* locateButton() const { return m_locate; }
    OrvuButton* deleteButton() const { return m_delete; }
    OrvuButton* startOverButton() const { return m_startOver; }
    bool showsHeading() const;

Q_SIGNALS:
    void resumeRequested(const loftbay::ResumableUpload& upload);
    void deleteRequested(const loftbay::ResumableUpload& upload);
    void startOverRequested(const loftbay::ResumableUpload& upload);

private:
    void _arrange();

    ResumableUpload m_upload;
    bool m_first = false;
    bool m_narrow = false;
    bool m_arranged = false;
    QWidget* m_heading;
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

// Unfinished uploads that can be resumed or thrown away. Takes no space while there are none.
class ResumableBar : public QWidget {
    Q_OBJECT
public:
    // Shows a transient message at the bottom of the window.
    using Notify = std::function<void(const QString&)>;

    ResumableBar(DashboardController& controller, Notify notify, QWidget* parent = nullptr);
    void setState(const QList<ResumableUpload>& resumables, bool uploading);
    void setWindowWidth(int width);
    QList<ResumableRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _resume(const ResumableUpload& upload);
    void _delete(const ResumableUpload& upload);
    void _startOver(const ResumableUpload& upload);

    DashboardController& m_controller;
    Notify m_notify;
    bool m_narrow = false;
    bool m_uploading = false;
    QVBoxLayout* m_list;
    QList<ResumableRow*> m_rows;
};

// ---- Uploads on other devices ----

class RemoteRow : public QWidget {
    Q_OBJECT
public:
    RemoteRow(QWidget* parent = nullptr);
    void setUpload(const RemoteUpload& upload, const QDateTime& now);
    void setNarrow(bool narrow);
    QString nameText() const;
    QString detailText() const;
    LabeledProgressBar* bar() const { return m_bar; }

private:
    void _arrange();
    bool m_narrow = false;
    bool m_arranged = false;
    ElidedLabel* m_name;
    LabeledProgressBar* m_bar;
    ClampedText* m_detail;
    QGridLayout* m_grid;
};

class RemoteUploadsBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;

    explicit RemoteUploadsBar(QWidget* parent = nullptr);
    void setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow);
    void setWindowWidth(int width);
    QList<RemoteRow*> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_narrow = false;
    QVBoxLayout* m_list;
    QList<RemoteRow*> m_rows;
};

// The words of a remote upload's state: "Finalizing", "Stalled (no heartbeat)" or "Uploading".
QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now);
// Its detail line: received / size, the state word, who and where, the speed while it moves.
QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now);

} // namespace loftbay
