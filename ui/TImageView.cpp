#include "TImageView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>
#include <numeric>

// The widget inside the scroll area: the picture at the view's zoom.
class TImageCanvas : public QWidget {
public:
    explicit TImageCanvas(TImageView* view) : fView(view)
    {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const double zoom = fView->fZoom;
        const QRect exposed = event->rect() & rect();
        painter.fillRect(event->rect(), palette().dark());
        if (fView->fSize.isEmpty() || !fView->fSource || exposed.isEmpty())
            return;
        // Only the exposed screen pixels are drawn, each one picture pixel, so that every picture
        // pixel stays a sharp square at any zoom and a repaint costs what the window shows.
        const std::vector<int32_t> columns = fView->Samples(exposed.left(), exposed.width(), fView->fSize.width());
        const std::vector<int32_t> rows = fView->Samples(exposed.top(), exposed.height(), fView->fSize.height());
        const QRect visible = QRect(-pos(), parentWidget()->size()) & rect();
        QImage& kept = fView->fScreen;
        for (const QRect& part : event->region()) {
            const QRect r = part & exposed;
            if (r.isEmpty())
                continue;
            if (!kept.isNull() && fView->fScreenRect.contains(r)) {
                painter.drawImage(r.topLeft(), kept, r.translated(-fView->fScreenRect.topLeft()));
                continue;
            }
            QImage screen(r.size(), QImage::Format_RGB32);
            fView->fSource(std::span(columns).subspan(size_t(r.left() - exposed.left()), size_t(r.width())),
                           std::span(rows).subspan(size_t(r.top() - exposed.top()), size_t(r.height())), screen);
            painter.drawImage(r.topLeft(), screen);
            // A paint of all the viewport shows is kept: the highlight and other exposures of an
            // unchanged picture are copied from it instead of drawn again.
            if (r.contains(visible)) {
                kept = screen;
                fView->fScreenRect = r;
            }
        }
        const QImage& overlay = fView->fOverlay;
        if (overlay.isNull())
            return;
        const QRectF target(exposed);
        const QRectF whole(QPointF(fView->fOverlayAt) * zoom, QSizeF(overlay.size()) * zoom);
        const QRectF part = whole.intersected(target);
        if (!part.isEmpty())
            painter.drawImage(part, overlay,
                              QRectF((part.topLeft() - whole.topLeft()) / zoom, part.size() / zoom));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        emit fView->MouseDown(event->button(), fView->PixelAt(event->position()));
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        emit fView->MouseMove(fView->PixelAt(event->position()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        emit fView->MouseUp(event->button(), fView->PixelAt(event->position()));
    }

private:
    TImageView* fView;
};

TImageView::TImageView(QWidget* parent) : QScrollArea(parent)
{
    fCanvas = new TImageCanvas(this);
    // A click on the picture takes the keyboard focus from the edits, so that the editor's keys
    // (undo, zoom) act on the picture again.
    fCanvas->setFocusPolicy(Qt::ClickFocus);
    fCanvas->setFocusProxy(this);
    setFocusPolicy(Qt::StrongFocus);
    setWidget(fCanvas);
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
}

QWidget* TImageView::Canvas() const { return fCanvas; }

namespace {

// Samples an RGB32 picture.
void Sample(const QImage& Picture, std::span<const int32_t> Columns, std::span<const int32_t> Rows, QImage& Screen)
{
    for (size_t r = 0; r < Rows.size(); ++r) {
        const auto* from = reinterpret_cast<const QRgb*>(Picture.constScanLine(Rows[r]));
        auto* to = reinterpret_cast<QRgb*>(Screen.scanLine(int(r)));
        for (size_t c = 0; c < Columns.size(); ++c)
            to[c] = from[Columns[c]];
    }
}

} // namespace

void TImageView::SetImage(const QImage& Image)
{
    const QImage picture = Image.format() == QImage::Format_RGB32 ? Image : Image.convertToFormat(QImage::Format_RGB32);
    SetSource(picture.size(), [picture](std::span<const int32_t> c, std::span<const int32_t> r, QImage& s) {
        Sample(picture, c, r, s);
    });
    fImage = Image;
}

void TImageView::SetSource(QSize Size, TSource Source)
{
    fImage = QImage();
    fSource = std::move(Source);
    const bool resized = Size != fSize;
    fSize = Size.isEmpty() ? QSize() : Size;
    if (resized) {
        if (fFit)
            FitToWindow();
        else
            ApplyZoom(fZoom, {});
    }
    PictureChanged();
}

void TImageView::PictureChanged(const QRect& Rect)
{
    fScreen = QImage();
    // Qt paints only the part of the canvas that the viewport shows, however large it is.
    if (Rect.isNull())
        fCanvas->update();
    else
        fCanvas->update(CanvasRect(Rect));
}

QImage TImageView::Image() const
{
    if (!fImage.isNull() || fSize.isEmpty() || !fSource)
        return fImage;
    std::vector<int32_t> columns(size_t(fSize.width())), rows(size_t(fSize.height()));
    std::iota(columns.begin(), columns.end(), 0);
    std::iota(rows.begin(), rows.end(), 0);
    QImage picture(fSize, QImage::Format_RGB32);
    fSource(columns, rows, picture);
    return picture;
}

std::vector<int32_t> TImageView::Samples(int First, int Count, int32_t Limit) const
{
    std::vector<int32_t> samples(size_t(std::max(Count, 0)));
    if (Count <= 0 || Limit <= 0)
        return samples;
    // QPainter's fixed-point stepping (16 fractional bits) over the rectangle, starting at the
    // centre of its first screen pixel: the picture stays as drawImage showed it.
    const double step = (Count / fZoom) / Count;
    const int64_t increment = int(0x10000 * step);
    int64_t at = int64_t(First / fZoom * 0x10000) + int64_t(std::ceil(0.5 * step * 0x10000)) - 1;
    for (int32_t& s : samples) {
        s = int32_t(std::min<int64_t>(at >> 16, Limit - 1));
        at += increment;
    }
    return samples;
}

void TImageView::SetOverlay(const QImage& Overlay, QPoint At)
{
    if (!fOverlay.isNull())
        fCanvas->update(CanvasRect(QRect(fOverlayAt, fOverlay.size())));
    fOverlay = Overlay;
    fOverlayAt = At;
    if (!fOverlay.isNull())
        fCanvas->update(CanvasRect(QRect(fOverlayAt, fOverlay.size())));
}

QImage TImageView::Shown() const
{
    if (fOverlay.isNull())
        return Image();
    QImage shown = Image().convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&shown);
    painter.drawImage(fOverlayAt, fOverlay);
    return shown;
}

QRect TImageView::CanvasRect(const QRect& Rect) const
{
    return QRectF(QPointF(Rect.topLeft()) * fZoom, QSizeF(Rect.size()) * fZoom).toAlignedRect().adjusted(-1, -1, 1, 1);
}

QPoint TImageView::PixelAt(QPointF CanvasPos) const
{
    return QPoint(int(std::floor(CanvasPos.x() / fZoom)), int(std::floor(CanvasPos.y() / fZoom)));
}

QPoint TImageView::CanvasPos(QPoint Pixel) const
{
    return QPoint(int(std::floor((Pixel.x() + 0.5) * fZoom)), int(std::floor((Pixel.y() + 0.5) * fZoom)));
}

double TImageView::FitZoom() const
{
    if (fSize.isEmpty())
        return 1;
    // The scroll bars stay hidden when the picture fits, so the whole viewport is available.
    const QSize room = maximumViewportSize();
    const double fit = std::min(double(room.width()) / fSize.width(), double(room.height()) / fSize.height());
    return std::clamp(fit, MinZoom, MaxZoom);
}

void TImageView::SetZoom(double Zoom)
{
    fFit = false;
    ApplyZoom(Zoom, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void TImageView::FitToWindow()
{
    fFit = true;
    ApplyZoom(FitZoom(), {});
}

void TImageView::ZoomIn() { SetZoom(fZoom * std::sqrt(2.0)); }
void TImageView::ZoomOut() { SetZoom(fZoom / std::sqrt(2.0)); }

void TImageView::ApplyZoom(double Zoom, QPointF Anchor)
{
    Zoom = std::clamp(Zoom, MinZoom, MaxZoom);
    // Steps of the square root of 2 land on 100 % again instead of drifting past it.
    if (std::abs(Zoom - 1) < 1e-9)
        Zoom = 1;
    // The picture point under Anchor (viewport coordinates) stays under it.
    const QPointF canvasAt = Anchor - QPointF(fCanvas->pos());
    const QPointF picturePoint = canvasAt / fZoom;
    const bool changed = Zoom != fZoom;
    fZoom = Zoom;
    fScreen = QImage();
    if (fSize.isEmpty())
        fCanvas->resize(0, 0);
    else
        fCanvas->resize(int(std::ceil(fSize.width() * fZoom)), int(std::ceil(fSize.height() * fZoom)));
    horizontalScrollBar()->setValue(int(std::lround(picturePoint.x() * fZoom - Anchor.x())));
    verticalScrollBar()->setValue(int(std::lround(picturePoint.y() * fZoom - Anchor.y())));
    fCanvas->update();
    if (changed)
        emit ZoomChanged(fZoom);
}

void TImageView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    if (fFit)
        ApplyZoom(FitZoom(), {});
}

void TImageView::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QScrollArea::wheelEvent(event);
        return;
    }
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0)
        return;
    fFit = false;
    const QPointF anchor = viewport()->mapFrom(this, event->position().toPoint());
    ApplyZoom(fZoom * std::pow(std::sqrt(2.0), steps), anchor);
    event->accept();
}
