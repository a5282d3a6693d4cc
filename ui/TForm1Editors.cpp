// The main window: the tooth editors it opens from the overview table and serves (navigation,
// masks carried to a tooth's other photographs, the default edits, the chart and the table).
#include "TForm1.h"

#include "TMeasurementModel.h"
#include "TOverviewModel.h"
#include "TResultWriter.h"
#include "TToothForm.h"
#include "UiErrors.h"

#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTimer>

namespace {

// Enter on the table opens the editor of the current cell, as a double click does.
class TEnterKeyFilter : public QObject {
public:
    TEnterKeyFilter(QObject* parent, std::function<void()> onEnter)
        : QObject(parent), fOnEnter(std::move(onEnter))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                key->modifiers() == Qt::NoModifier) {
                fOnEnter();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> fOnEnter;
};

} // namespace

void TForm1::ConnectEditorHosting()
{
    connect(Table, &QTableView::doubleClicked, this, &TForm1::TableDblClick);
    connect(Measurements, &QTableView::activated, this, &TForm1::MeasurementDblClick);
    Table->installEventFilter(
        new TEnterKeyFilter(Table, [this] {
        Guarded(this, [this] { OpenToothForm(fModel->ToothAt(Table->currentIndex())); });
    }));
    // While the user paints or drags a threshold, the cells and the chart follow a few times a
    // second instead of at every step.
    fEditedTimer = new QTimer(this);
    fEditedTimer->setSingleShot(true);
    fEditedTimer->setInterval(100);
    connect(fEditedTimer, &QTimer::timeout, this, &TForm1::RefreshEdited);
}

void TForm1::TableDblClick()
{
    // The study is not read while it is being rebuilt.
    if (!Busy())
        Guarded(this, [this] { OpenToothForm(Teeth->GetTooth(LastCol - 1, LastRow - 1)); });
}

void TForm1::MeasurementDblClick(const QModelIndex& Index)
{
    if (!Busy())
        Guarded(this, [&] { OpenToothForm(fMeasurements->ToothAt(fMeasurementFilter->mapToSource(Index).row())); });
}

void TForm1::OpenToothForm(TTooth* p)
{
    // A photograph is never worked on by an editor and a worker at once.
    if (!p || Busy())
        return;
    if (TToothForm* form = FindToothForm(p)) {
        form->setWindowState(form->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        form->show();
        form->raise();
        form->activateWindow();
        return;
    }
    auto* form = new TToothForm(this);
    form->UseWriter(fWriter);
    form->OnChangeDefaults = [this](TToothForm*) { ShowDefaults(); };
    form->OnToothClose = [this](TToothForm*) {
        fDocument->Refresh();
        UpdateChart();
    };
    form->OnChangeStat = [this](TTooth* tooth) { ToothEdited(tooth); };
    form->OnFindTooth = [this](TTooth* tooth) { RefreshCell(tooth); };
    form->OnMaskSet = [this](TTooth* tooth) { MaskSet(tooth); };
    form->OnNext = [this](TNextTooth dir, TTooth* tooth, bool test) { return NextTooth(dir, tooth, test); };
    connect(this, &TForm1::ToothMaskSet, form, &TToothForm::ToothMaskSet, Qt::QueuedConnection);
    connect(this, &TForm1::ToothRenamed, form, &TToothForm::ToothRenamed, Qt::QueuedConnection);
    // Esc and Ctrl+W close the editor, as a document window closes.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence("Ctrl+W")})
        connect(new QShortcut(keys, form), &QShortcut::activated, form, &QWidget::close);
    form->ShowTooth(p);
    PlaceEditor(form);
}

QPoint TForm1::EditorPlace(const QRect& Main, QSize Size, const QRect& Available)
{
    QPoint at(Main.right() + 1, Main.top());
    if (at.x() + Size.width() > Available.right() + 1)
        at.setX(Main.left() - Size.width()); // to the left of the main window
    if (at.x() < Available.left())
        at.setX(Available.right() + 1 - Size.width()); // over the main window's right side
    // Wholly on the screen, the title bar first.
    at.setX(std::max(Available.left(), std::min(at.x(), Available.right() + 1 - Size.width())));
    at.setY(std::max(Available.top(), std::min(at.y(), Available.bottom() + 1 - Size.height())));
    return at;
}

void TForm1::PlaceEditor(TToothForm* Form)
{
    const QScreen* where = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!where)
        return;
    // The frame as the window system draws it; before it has drawn one, room for a title bar.
    QSize frame = Form->frameGeometry().size();
    if (frame == Form->size())
        frame += QSize(8, 32);
    Form->move(EditorPlace(frameGeometry(), frame, where->availableGeometry()));
}

TToothForm* TForm1::FindToothForm(const TTooth* Tooth) const
{
    for (TToothForm* form : findChildren<TToothForm*>(Qt::FindDirectChildrenOnly))
        if (!form->Closed() && form->Tooth() == Tooth)
            return form;
    return nullptr;
}

void TForm1::CloseToothForms()
{
    const QList<TToothForm*> forms = findChildren<TToothForm*>(Qt::FindDirectChildrenOnly);
    for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
        (*it)->close();
        // Gone at once: the photographs it refers to are about to be rebuilt or handed to workers.
        delete *it;
    }
    // Each editor waited for its own writes as it closed; none is left for the workers to meet.
    Guarded(this, [this] { fWriter->FlushAll(); });
    RefreshEdited();
}

bool TForm1::SaveEdits()
{
    bool saved = true;
    // Guarded: a failure's message box runs the event loop, in which a closed editor may go.
    const QList<TToothForm*> forms = findChildren<TToothForm*>(Qt::FindDirectChildrenOnly);
    QList<QPointer<TToothForm>> editors(forms.begin(), forms.end());
    for (const QPointer<TToothForm>& form : editors)
        if (form && !form->Closed())
            saved = form->SaveNow() && saved;
    return Guarded(this, [this] { fWriter->FlushAll(); }) && saved;
}

void TForm1::DeleteToothForms()
{
    // The window is going: the editors save what they hold but report nothing back.
    for (TToothForm* form : findChildren<TToothForm*>(Qt::FindDirectChildrenOnly)) {
        form->OnChangeStat = nullptr;
        form->OnToothClose = nullptr;
        form->close();
        delete form;
    }
    fEdited.clear();
}

TTooth* TForm1::NextTooth(TNextTooth Dir, TTooth* Tooth, bool Test)
{
    TTooth* q = Teeth->Neighbour(Tooth, Dir);
    // The calling editor takes the photograph over: no photograph is open in two editors.
    if (!Test && q)
        if (TToothForm* other = FindToothForm(q)) {
            other->close();
            delete other;
        }
    return q;
}

void TForm1::MaskSet(TTooth* Sender)
{
    std::vector<const TTooth*> skipped;
    // The photographs the mask reaches are saved here; writes still queued for them land first.
    SaveEdits();
    if (Sender->Parent)
        skipped = Sender->Parent->CarryMask(*Sender, [this](TTooth* q) { ToothEdited(q); });
    emit ToothMaskSet(Sender);
    if (skipped.empty())
        return;
    QStringList lines;
    for (const TTooth* q : skipped)
        lines << QString("%1 Time=%2: %3").arg(q->tname).arg(q->TimePoint).arg(QDir::toNativeSeparators(q->fname));
    ShowProblems(QString("The mask was not carried to %1 photographs that are not aligned:").arg(skipped.size()),
                 lines);
}

void TForm1::ToothEdited(TTooth* Tooth)
{
    if (std::find(fEdited.begin(), fEdited.end(), Tooth) == fEdited.end())
        fEdited.push_back(Tooth);
    if (!fEditedTimer->isActive())
        fEditedTimer->start();
}

void TForm1::RefreshEdited()
{
    fEditedTimer->stop();
    if (fEdited.empty())
        return;
    for (TTooth* tooth : fEdited)
        RefreshCell(tooth);
    fEdited.clear();
    UpdateChart();
}

void TForm1::RefreshCell(TTooth* Tooth)
{
    fDocument->Edited(Tooth); // the table and the chart's values follow
}
