// A picture in a scrolling view with zoom: fit to the window, 100 %, in and out (Ctrl + wheel).
// Mouse positions come out as pixels of the picture, whatever the zoom and the scroll position.
#pragma once

#include <QImage>
#include <QScrollArea>
#include <functional>
#include <span>
#include <vector>

class TImageCanvas;

class TImageView : public QScrollArea {
    Q_OBJECT
public:
    explicit TImageView(QWidget* parent = nullptr);

    // Fills Screen (Columns.size() x Rows.size(), Format_RGB32) with the picture's pixels at those
    // columns and rows, all inside the picture.
    using TSource =
        std::function<void(std::span<const int32_t> Columns, std::span<const int32_t> Rows, QImage& Screen)>;

    // Shows Image (shared, not copied). A picture of another size keeps the zoom, or refits it in
    // fit mode.
    void SetImage(const QImage& Image);
    // Shows a picture of Size that Source draws when it is painted: only the screen pixels exposed
    // are asked for, so the cost follows the window, not the picture. Source is called on the UI
    // thread and must read its data as it stands then. Sizes as for SetImage.
    void SetSource(QSize Size, TSource Source);
    // The picture changed within Rect (picture pixels; everything when null): its part on the
    // screen is drawn again.
    void PictureChanged(const QRect& Rect = QRect());
    // The picture at 100 % without the overlay; a source's picture is drawn whole (for tests).
    QImage Image() const;
    // Draws Overlay (transparent where it shows nothing) over the picture with its top left corner
    // at picture pixel At, until the next overlay; a null image removes it. Only the old and the
    // new overlay's rectangles are repainted.
    void SetOverlay(const QImage& Overlay, QPoint At);
    // The picture with the overlay drawn in, as the screen shows it at 100 %.
    QImage Shown() const;

    double Zoom() const { return fZoom; }
    bool FitMode() const { return fFit; }
    // Zoom is limited to MinZoom .. MaxZoom; any explicit zoom leaves fit mode.
    void SetZoom(double Zoom);
    void FitToWindow();
    void ZoomIn();
    void ZoomOut();
    static constexpr double MinZoom = 1.0 / 16, MaxZoom = 16;

    // The picture pixel under a point of the canvas (the widget that receives the mouse); may lie
    // outside the picture. Pixel (x, y) covers canvas points [x, x + 1) * zoom.
    QPoint PixelAt(QPointF CanvasPos) const;
    // The canvas point at the centre of picture pixel (x, y): for tests and benchmarks.
    QPoint CanvasPos(QPoint Pixel) const;
    QWidget* Canvas() const;

signals:
    void MouseDown(Qt::MouseButton Button, QPoint Pixel);
    void MouseMove(QPoint Pixel);
    void MouseUp(Qt::MouseButton Button, QPoint Pixel);
    void ZoomChanged(double Zoom);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    friend class TImageCanvas;
    double FitZoom() const;
    void ApplyZoom(double Zoom, QPointF Anchor);

    // The part of the canvas that shows picture pixels Rect at the current zoom.
    QRect CanvasRect(const QRect& Rect) const;
    // The picture column (or row) shown by each of Count screen pixels from canvas coordinate
    // First when a rectangle starting there is painted, as QPainter's unsmoothed scaling picks it.
    std::vector<int32_t> Samples(int First, int Count, int32_t Limit) const;

    QSize fSize;
    TSource fSource;
    QImage fImage; // the picture of SetImage; null for a source
    // The last paint of the whole viewport, at canvas rectangle fScreenRect, while the picture and
    // the zoom are unchanged; null otherwise.
    QImage fScreen;
    QRect fScreenRect;
    QImage fOverlay;
    QPoint fOverlayAt;
    double fZoom = 1;
    bool fFit = false;
    TImageCanvas* fCanvas = nullptr;
};
