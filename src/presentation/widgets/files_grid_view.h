#pragma once

#include "presentation/widgets/entries_view.h"

#include <QList>
#include <QRectF>
#include <QStringList>
#include <utility>

namespace loftbay {

// The grid: folder cards, then file cards, flowing left to right in lines 12 apart. Cards are 300 high; from
// 660 wide folders are 170 and files 320 wide, below that two folders or one file fill a line.
class FilesGridView : public EntriesView {
    Q_OBJECT
public:
    static constexpr double kGap = 12;
    static constexpr double kCardHeight = 300;
    static constexpr double kWideFrom = 660;

    using EntriesView::EntriesView;

    // The widths of a folder card and a file card in a grid of the given width.
    static std::pair<double, double> cardWidths(double width);
    // A folder: name, item count. A file: name, status pill, "Archived" pill (or empty), upload path, then the
    // values of size, received, IP address, chunk size, concurrency, upload time and transfer rate.

protected:
    QRectF _rectOf(int row, double width) const override;
    std::pair<int, int> _candidates(double top, double bottom, double width) const override;
    double _contentHeight(double width) const override;
    void _paintRow(QPainter& p, int row, const QRectF& rect) const override;
    QList<EntryButton> _buttonsAt(int row, const QRectF& rect) const override;

private:
    // How the rows fall into lines at a width.
    struct Lines {
        double folderWidth = 0, fileWidth = 0;
        int foldersPerLine = 1, filesPerLine = 1;
        int folderLines = 0; // lines holding folders (the last may be shared with files)
        int filesBeside = 0; // files on the last folder line
        int lines = 0;
    };
    Lines _lines(double width) const;
    // The first row of a line.
    int _lineStart(const Lines& lines, int line) const;
    void _paintFolder(QPainter& p, int row, const QRectF& rect) const;
    void _paintFile(QPainter& p, int row, const QRectF& rect) const;
};

} // namespace loftbay
