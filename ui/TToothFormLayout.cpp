// The tooth editor: creation, the layout of its controls and their connections.
#include "TToothForm.h"

#include "DefaultIniFile.h"
#include "TImageView.h"
#include "TParameterEdit.h"
#include "TResultWriter.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>
#include <QUndoStack>

namespace {

// Sets the object name and returns the same pointer, so a widget is built and named in one
// expression.
template <typename T>
T* Named(T* w, const char* name)
{
    w->setObjectName(name);
    return w;
}

QPushButton* Button(const char* name, const QString& caption)
{
    return Named(new QPushButton(caption), name);
}

// A threshold bar, as opposed to a transform bar: the arrows step by 1, a page is 10, and it
// starts at 0.
QScrollBar* Slider(const char* name, Qt::Orientation o, int from, int to)
{
    auto* s = Named(new QScrollBar(o), name);
    s->setRange(from, to);
    s->setSingleStep(1);
    s->setPageStep(10);
    s->setValue(0);
    return s;
}

// A transform bar: a slider with its tick marks and its name beside it, so that it is never taken
// for one of the picture's scroll bars.
QSlider* TransformBar(const char* name, Qt::Orientation o, int from, int to, const QString& tip)
{
    auto* s = Named(new QSlider(o), name);
    s->setRange(from, to);
    s->setSingleStep(1);
    s->setPageStep(10);
    s->setValue(0);
    s->setTickPosition(QSlider::TicksBelow);
    // A quarter of the range: -100..100 gets ticks every 50, and the -180..180 angle bar every 90,
    // so both show five marks with one at 0.
    s->setTickInterval((to - from) / 4);
    s->setToolTip(tip + " (Ctrl+Z undoes)");
    return s;
}

// A horizontal bar gets its caption to the left, centred vertically; a vertical bar gets it above,
// centred horizontally. The bar takes the stretch, and the label's buddy moves focus to the bar.
QWidget* Labelled(QWidget* bar, const QString& caption, Qt::Orientation o)
{
    auto* box = new QWidget;
    // The cast gives both branches of the conditional one type; without it, QHBoxLayout* and
    // QVBoxLayout* do not combine.
    QBoxLayout* layout = o == Qt::Horizontal ? static_cast<QBoxLayout*>(new QHBoxLayout(box)) : new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* label = new QLabel(caption);
    label->setBuddy(bar);
    layout->addWidget(label, 0, o == Qt::Horizontal ? Qt::AlignVCenter : Qt::AlignHCenter);
    layout->addWidget(bar, 1, o == Qt::Horizontal ? Qt::Alignment() : Qt::AlignHCenter);
    return box;
}

// name is both the edit's object name and the row's label. The parse and range text are handed to
// TParameterEdit.
TParameterEdit* LabelledEdit(QFormLayout* form, const char* name, TParameterEdit::TParse parse, const char* range)
{
    auto* edit = new TParameterEdit(name, std::move(parse), range);
    edit->setMaximumWidth(80);
    form->addRow(name, edit);
    return edit;
}

QToolButton* Arrow(const char* name, Qt::ArrowType type, const QString& tip)
{
    auto* b = Named(new QToolButton, name);
    b->setArrowType(type);
    b->setToolTip(tip);
    // A fixed size keeps the navigation cross built in BuildPanel1 square.
    b->setFixedSize(28, 28);
    return b;
}

// Measurements of the statistics table, in the order of TTooth::GetParam.
const char* const StatNames[] = {"Tooth Area", "Red Area", "Green Area", "R/G Ratio", "Red %", "Alignment"};

} // namespace

// Qt::Window gives the editor its own top-level window, and WA_DeleteOnClose deletes it on close.
// The undo stack belongs to the form, and both a new index and a change of clean state refresh the
// undo buttons. Every Build method must run before ConnectControls, which wires the widgets they
// create, and Table must exist before its names are filled in.
TToothForm::TToothForm(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    fSteps = new QUndoStack(this);
    connect(fSteps, &QUndoStack::indexChanged, this, &TToothForm::EnableUndo);
    connect(fSteps, &QUndoStack::cleanChanged, this, &TToothForm::EnableUndo);
    auto* top = new QHBoxLayout;
    top->addWidget(BuildPicture(), 1);
    top->addWidget(ClassifiedPanel = BuildClassifiedPanel());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addLayout(top, 1);
    layout->addWidget(Panel1 = BuildPanel1());
    ConnectControls();
    for (int row = 0; row < Table->rowCount(); ++row)
        Table->setItem(row, 0, new QTableWidgetItem(StatNames[row]));
}

TToothForm::~TToothForm()
{
    // Deleted without closing: the writes land before the photograph is let go. A failure leaves
    // it unsaved, its pixel data kept; there is no window left to report it over.
    if (tooth && fWriter && !fClosed)
        try {
            fWriter->Flush(*tooth);
        } catch (const std::exception&) {
        }
}

// Column 0 holds the y scale bar, column 1 the y shift bar and column 2 the picture, with the x
// shift, the x scale and the zoom row below it in rows 1 to 3. Only row 0 and column 2 stretch, so
// only the picture grows with the window.
QWidget* TToothForm::BuildPicture()
{
    auto* picture = new QWidget;
    auto* grid = new QGridLayout(picture);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    Image = Named(new TImageView, "Image");
    ScaleYSlider = TransformBar("ScaleYSlider", Qt::Vertical, -100, 100, "Vertical scale");
    ShiftySlider = TransformBar("ShiftySlider", Qt::Vertical, -100, 100, "Vertical shift");
    ShiftxSlider = TransformBar("ShiftxSlider", Qt::Horizontal, -100, 100, "Horizontal shift");
    ScaleXSlider = TransformBar("ScaleXSlider", Qt::Horizontal, -100, 100, "Horizontal scale");
    // The bars run along the picture's view, whatever the zoom.
    grid->addWidget(Labelled(ScaleYSlider, "Scale y", Qt::Vertical), 0, 0);
    grid->addWidget(Labelled(ShiftySlider, "Shift y", Qt::Vertical), 0, 1);
    grid->addWidget(Image, 0, 2);
    grid->addWidget(Labelled(ShiftxSlider, "Shift x", Qt::Horizontal), 1, 2);
    grid->addWidget(Labelled(ScaleXSlider, "Scale x", Qt::Horizontal), 2, 2);

    auto* zoom = new QHBoxLayout;
    zoom->setSpacing(2);
    // Each button is added to the zoom row as it is made, so creation order is display order.
    auto zoomButton = [&](const char* name, const QString& caption, const QString& tip) {
        auto* b = Named(new QToolButton, name);
        b->setText(caption);
        b->setToolTip(tip);
        zoom->addWidget(b);
        return b;
    };
    connect(zoomButton("FitBtn", "Fit", "Fit the picture to the window (Ctrl+0)"), &QToolButton::clicked,
            Image, &TImageView::FitToWindow);
    connect(zoomButton("ActualSizeBtn", "100 %", "Actual size (Ctrl+1)"), &QToolButton::clicked, Image,
            [this] { Image->SetZoom(1); });
    connect(zoomButton("ZoomOutBtn", QString(QChar(0x2212)), "Zoom out (Ctrl+minus, Ctrl+wheel)"),
            &QToolButton::clicked, Image, &TImageView::ZoomOut);
    connect(zoomButton("ZoomInBtn", "+", "Zoom in (Ctrl+plus, Ctrl+wheel)"), &QToolButton::clicked, Image,
            &TImageView::ZoomIn);
    ZoomLabel = Named(new QLabel("100 %"), "ZoomLabel");
    // Sized to the widest text expected, so the row does not shift as the zoom changes.
    ZoomLabel->setMinimumWidth(ZoomLabel->fontMetrics().horizontalAdvance("1600 %  "));
    zoom->addWidget(ZoomLabel);
    zoom->addStretch(1);
    grid->addLayout(zoom, 3, 2);
    grid->setRowStretch(0, 1);
    grid->setColumnStretch(2, 1);
    return picture;
}

// Swatches are 14 pixels square with a 13-pixel outline, so the 1-pixel pen stays inside. The
// hand-set class is hatched.
QWidget* TToothForm::BuildClassLegend()
{
    auto* legend = Named(new QGroupBox("Classes"), "ClassLegend");
    auto* items = new QGridLayout(legend);
    items->setVerticalSpacing(1);
    const auto swatch = [](QColor colour, bool hatched) {
        QPixmap square(14, 14);
        square.fill(Qt::transparent);
        QPainter painter(&square);
        painter.setPen(QPen(Qt::gray, 1));
        painter.setBrush(hatched ? QBrush(colour, Qt::BDiagPattern) : QBrush(colour));
        painter.drawRect(0, 0, 13, 13);
        painter.end();
        auto* label = new QLabel;
        label->setPixmap(square);
        return label;
    };
    const struct {
        QColor Colour;
        bool Hatched;
        const char* Text;
    } rows[] = {{QColor(0xFF, 0, 0), false, "stained (red)"},
                {QColor(0, 0xFF, 0), false, "clean (green)"},
                {QColor(0xC0, 0xC0, 0xC0), true, "set by hand"}};
    int row = 0;
    for (const auto& r : rows) {
        items->addWidget(swatch(r.Colour, r.Hatched), row, 0);
        items->addWidget(new QLabel(r.Text), row++, 1);
    }
    // Fill strength ranges from 0 to 100 and starts at 35. ConnectControls redraws the contour
    // whenever it moves.
    FillOpacity = Named(new QSlider(Qt::Horizontal), "FillOpacity");
    FillOpacity->setRange(0, 100);
    FillOpacity->setValue(35);
    FillOpacity->setToolTip("How strongly the classes are filled over the photograph");
    auto* fill = new QLabel("Fill");
    fill->setBuddy(FillOpacity);
    items->addWidget(fill, row, 0);
    items->addWidget(FillOpacity, row, 1);
    return legend;
}

QWidget* TToothForm::BuildClassifiedPanel()
{
    auto* panel = Named(new QWidget, "ClassifiedPanel");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(2, 0, 0, 0);
    // The rotation bar stands beside the controls rather than along the picture.
    AngleSlider = TransformBar("AngleSlider", Qt::Vertical, -180, 180, "Rotation, degrees");
    row->addWidget(Labelled(AngleSlider, "Angle", Qt::Vertical));
    auto* column = new QVBoxLayout;
    row->addLayout(column);

    Classified = Named(new QGroupBox("Show"), "Classified");
    Classified->setToolTip("What the right mouse button shows while it is held on the picture");
    auto* items = new QVBoxLayout(Classified);
    fShowGroup = new QButtonGroup(this);
    const QStringList names{"All", "Intensity", "Red Channel", "Green Channel", "Blue Channel"};
    // Button ids are the indices into names, so id 0 is All, and All starts checked.
    for (int i = 0; i < names.size(); ++i) {
        auto* radio = new QRadioButton(names[i]);
        fShowGroup->addButton(radio, i);
        items->addWidget(radio);
    }
    fShowGroup->button(0)->setChecked(true);
    column->addWidget(Classified);
    column->addWidget(BuildClassLegend());

    Compare = Button("Compare", "Compare");
    Compare->setCheckable(true);
    Compare->setToolTip("Show the tooth's first photograph over this one, to judge the alignment");
    CompareMode = Named(new QComboBox, "CompareMode");
    // Composed treats index 1 as Checkerboard and any other index as Blend, so the order of these
    // items matters.
    CompareMode->addItems({"Blend", "Checkerboard"});
    auto* compareRow = new QHBoxLayout;
    compareRow->addWidget(Compare);
    compareRow->addWidget(CompareMode);
    column->addLayout(compareRow);

    ResetTransform = Button("ResetTransform", "Reset Transform");
    Nelmpars = Button("Nelmpars", "Align");
    Realignbtn = Button("Realignbtn", "Realign");
    Deformation = Named(new QCheckBox("Deformation"), "Deformation");
    Deformation->setToolTip("If checked allows stretching/shrinking of the image");
    SetMask = Button("SetMask", "Set Mask");
    DisableMask = Named(new QCheckBox("Disable Mask"), "DisableMask");
    ThisImage = Named(new QCheckBox("This Image Only"), "ThisImage");
    // The list is typed explicitly because the pointers are of different widget types.
    for (QWidget* w : std::initializer_list<QWidget*>{ResetTransform, Nelmpars, Realignbtn, Deformation,
                                                      SetMask, DisableMask, ThisImage})
        column->addWidget(w);
    column->addStretch(1);
    return panel;
}

QWidget* TToothForm::BuildPanel1()
{
    auto* panel = Named(new QWidget, "Panel1");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 4, 0, 0);

    auto* group1 = Named(new QGroupBox("Superpixels"), "GroupBox1");
    auto* form = new QFormLayout(group1);
    // Each edit gets a validating parse and the range text for its parameter.
    SPNumber = LabelledEdit(form, "SPNumber", TParameterEdit::Integer(ValidSPNumber), SPNumberRange);
    Compactness = LabelledEdit(form, "Compactness", TParameterEdit::Real(ValidCompactness), CompactnessRange);
    RecalculateBtn = Button("RecalculateBtn", "Recalculate");
    form->addRow(RecalculateBtn);
    Shape = Named(new QToolButton, "Shape");
    Shape->setFixedSize(22, 22);
    Shape->setToolTip("The class the left mouse button paints: click to change");
    form->addRow(Named(new QLabel("Set Superpixel to"), "Label2"), Shape);
    // Called once Shape exists, to show the class painted at start.
    ShowShape();
    row->addWidget(group1);

    // Six rows, one for each StatNames entry, with names in column 0 and values in column 1.
    Table = Named(new QTableWidget(6, 2), "Table");
    Table->horizontalHeader()->hide();
    Table->verticalHeader()->hide();
    Table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table->setSelectionMode(QAbstractItemView::NoSelection);
    Table->setFocusPolicy(Qt::NoFocus);
    Table->verticalHeader()->setDefaultSectionSize(Table->fontMetrics().height() + 4);
    Table->setColumnWidth(0, Table->fontMetrics().horizontalAdvance("Tooth Area") + 12);
    Table->setColumnWidth(1, Table->fontMetrics().horizontalAdvance("0.000000E-00") + 12);
    Table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The fixed size fits every row and both columns without scroll bars: the widest name and a
    // sample value, each with 12 pixels of padding, plus the frame on both sides.
    Table->setFixedSize(Table->columnWidth(0) + Table->columnWidth(1) + 2 * Table->frameWidth(),
                        6 * Table->rowHeight(0) + 2 * Table->frameWidth());
    auto* statColumn = new QVBoxLayout;
    statColumn->addWidget(Table);
    OkBtn = Button("OkBtn", "OK");
    OkBtn->setToolTip("Save and close");
    statColumn->addWidget(OkBtn);
    statColumn->addStretch(1);
    row->addLayout(statColumn);

    auto* thresholds = new QGridLayout;
    thresholds->setVerticalSpacing(2);
    BGThreshold = new TParameterEdit("BGThreshold", TParameterEdit::Real(ValidBGThreshold), BGThresholdRange);
    BGThreshold->setMaximumWidth(80);
    // The BG bar runs from 0 to 100 and the RG bar from -100 to 100, so the RG bar centres at 0.
    BGSlider = Slider("BGSlider", Qt::Horizontal, 0, 100);
    BGSlider->setMinimumWidth(150);
    thresholds->addWidget(new QLabel("BGThreshold"), 0, 0);
    thresholds->addWidget(BGThreshold, 0, 1);
    thresholds->addWidget(BGSlider, 1, 0, 1, 2);
    RGThreshold = new TParameterEdit("RGThreshold", TParameterEdit::Real(ValidRGThreshold), RGThresholdRange);
    RGThreshold->setMaximumWidth(80);
    RGSlider = Slider("RGSlider", Qt::Horizontal, -100, 100);
    thresholds->addWidget(Named(new QLabel("RG Threshold"), "Label1"), 2, 0);
    thresholds->addWidget(RGThreshold, 2, 1);
    thresholds->addWidget(RGSlider, 3, 0, 1, 2);
    DefaultPar = Button("DefaultPar", "Set Default Params");
    SetAsDefaultbtn = Button("SetAsDefaultbtn", "Set AS Default Params");
    thresholds->addWidget(DefaultPar, 4, 0, 1, 2);
    thresholds->addWidget(SetAsDefaultbtn, 5, 0, 1, 2);
    thresholds->setRowStretch(6, 1);
    row->addLayout(thresholds);

    auto* group2 = Named(new QGroupBox("SP info"), "GroupBox2");
    auto* info = new QVBoxLayout(group2);
    SPNum = Named(new QLabel("#"), "SPNum");
    AreaLabel = Named(new QLabel("Area"), "AreaLabel");
    Redlabel = Named(new QLabel("Red"), "Redlabel");
    GreenLabel = Named(new QLabel("Green"), "GreenLabel");
    IntensityLabel = Named(new QLabel("Intensity"), "IntensityLabel");
    for (QLabel* l : {SPNum, AreaLabel, Redlabel, GreenLabel, IntensityLabel})
        info->addWidget(l);
    // Wide enough for the longest expected label text.
    group2->setMinimumWidth(group2->fontMetrics().horizontalAdvance("Intensity = 255") + 24);
    info->addStretch(1);
    row->addWidget(group2);

    auto* cross = new QGridLayout;
    cross->setSpacing(1);
    // The four arrows form a cross in a 3x3 grid, and Undo and Redo span all three columns below
    // it.
    BUp = Arrow("BUp", Qt::UpArrow, "Earlier examination of this tooth (Alt+Up)");
    BLeft = Arrow("BLeft", Qt::LeftArrow, "Previous tooth (Alt+Left)");
    BRight = Arrow("BRight", Qt::RightArrow, "Next tooth (Alt+Right)");
    BDown = Arrow("BDown", Qt::DownArrow, "Later examination of this tooth (Alt+Down)");
    cross->addWidget(BUp, 0, 1);
    cross->addWidget(BLeft, 1, 0);
    cross->addWidget(BRight, 1, 2);
    cross->addWidget(BDown, 2, 1);
    UndoBtn = Named(new QToolButton, "UndoBtn");
    UndoBtn->setText("Undo");
    UndoBtn->setToolTip("Undo the last painting, threshold or mask change (Ctrl+Z)");
    RedoBtn = Named(new QToolButton, "RedoBtn");
    RedoBtn->setText("Redo");
    RedoBtn->setToolTip("Redo (Ctrl+Shift+Z)");
    cross->addWidget(UndoBtn, 3, 0, 1, 3);
    cross->addWidget(RedoBtn, 4, 0, 1, 3);
    cross->setRowStretch(5, 1);
    row->addLayout(cross);
    row->addStretch(1);
    // Sets the initial enabled state of Undo and Redo now that both buttons exist.
    EnableUndo();
    return panel;
}

void TToothForm::ConnectControls()
{
    connect(Image, &TImageView::MouseDown, this, &TToothForm::ImageMouseDown);
    connect(Image, &TImageView::MouseMove, this, &TToothForm::ImageMouseMove);
    connect(Image, &TImageView::MouseUp, this, &TToothForm::ImageMouseUp);
    connect(Image, &TImageView::ZoomChanged, this, &TToothForm::ZoomChanged);
    // Any button on the square steps the class round.
    connect(Shape, &QToolButton::clicked, this, &TToothForm::ShapeMouseUp);
    // The custom menu policy turns a right click into customContextMenuRequested instead of a
    // menu.
    Shape->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Shape, &QToolButton::customContextMenuRequested, this, &TToothForm::ShapeMouseUp);
    connect(SPNumber, &QLineEdit::textChanged, this, &TToothForm::SPNumberChange);
    connect(Compactness, &QLineEdit::textChanged, this, &TToothForm::CompactnessChange);
    // A threshold typed moves its slider when editing finishes; the slider's own texts do not come back.
    connect(BGThreshold, &TParameterEdit::Committed, this, &TToothForm::BGThresholdChange);
    connect(RGThreshold, &TParameterEdit::Committed, this, &TToothForm::RGThresholdChange);
    connect(BGSlider, &QScrollBar::valueChanged, this, &TToothForm::BGSliderChange);
    connect(RGSlider, &QScrollBar::valueChanged, this, &TToothForm::RGSliderChange);
    for (QScrollBar* s : {BGSlider, RGSlider})
        connect(s, &QScrollBar::sliderPressed, this, [this] { ++fDrag; });
    connect(RecalculateBtn, &QPushButton::clicked, this, &TToothForm::RecalculateBtnClick);
    connect(DefaultPar, &QPushButton::clicked, this, &TToothForm::DefaultParClick);
    connect(SetAsDefaultbtn, &QPushButton::clicked, this, &TToothForm::SetAsDefaultbtnClick);
    connect(OkBtn, &QPushButton::clicked, this, &TToothForm::OkBtnClick);
    connect(AngleSlider, &QSlider::valueChanged, this, &TToothForm::AngleSliderChange);
    connect(ShiftxSlider, &QSlider::valueChanged, this, &TToothForm::ShiftxSliderChange);
    connect(ShiftySlider, &QSlider::valueChanged, this, &TToothForm::ShiftySliderChange);
    connect(ScaleXSlider, &QSlider::valueChanged, this, &TToothForm::ScaleXSliderChange);
    connect(ScaleYSlider, &QSlider::valueChanged, this, &TToothForm::ScaleYSliderChange);
    for (QSlider* s : {AngleSlider, ShiftxSlider, ShiftySlider, ScaleXSlider, ScaleYSlider})
        connect(s, &QSlider::sliderReleased, this, &TToothForm::CommitTransform);
    connect(ResetTransform, &QPushButton::clicked, this, &TToothForm::ResetTransformClick);
    connect(Nelmpars, &QPushButton::clicked, this, &TToothForm::NelmparsClick);
    connect(Realignbtn, &QPushButton::clicked, this, &TToothForm::RealignbtnClick);
    connect(SetMask, &QPushButton::clicked, this, &TToothForm::SetMaskClick);
    // clicked, not toggled: showing a photograph ticks the box without changing the photograph.
    connect(DisableMask, &QCheckBox::clicked, this, &TToothForm::DisableMaskClick);
    connect(BUp, &QToolButton::clicked, this, &TToothForm::BUpClick);
    connect(BLeft, &QToolButton::clicked, this, &TToothForm::BLeftClick);
    connect(BDown, &QToolButton::clicked, this, &TToothForm::BDownClick);
    connect(BRight, &QToolButton::clicked, this, &TToothForm::BRightClick);
    connect(Compare, &QPushButton::clicked, this, &TToothForm::CompareClick);
    connect(FillOpacity, &QSlider::valueChanged, this, [this] {
        if (tooth)
            ShowContour();
    });
    // The new index is dropped, and CompareClick reads the box itself.
    connect(CompareMode, &QComboBox::currentIndexChanged, this, &TToothForm::CompareClick);
    connect(UndoBtn, &QToolButton::clicked, this, &TToothForm::Undo);
    connect(RedoBtn, &QToolButton::clicked, this, &TToothForm::Redo);

    // Alt with an arrow clicks the matching navigation button.
    BUp->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
    BLeft->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    BRight->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    BDown->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    // Each QShortcut is parented to the form, so it lives as long as the editor.
    auto shortcut = [this](QKeySequence keys, auto slot) {
        connect(new QShortcut(keys, this), &QShortcut::activated, this, slot);
    };
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), [this] { Redo(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { Image->ZoomIn(); });
    // Ctrl+= is bound as well as Ctrl+plus, so zooming in works without Shift where + shares the =
    // key.
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { Image->ZoomIn(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { Image->ZoomOut(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { Image->FitToWindow(); });
    shortcut(QKeySequence(Qt::CTRL | Qt::Key_1), [this] { Image->SetZoom(1); });
}
