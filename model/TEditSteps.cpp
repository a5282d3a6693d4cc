/*
 * Each step keeps copies of the values it changes, taken before and after the change. TEditStep's
 * undo and redo call Put with the side to restore and then the host. A paint step keeps Kind and
 * Fixed of every superpixel, a threshold step one double, a mask step shared copies of the mask,
 * and a segment step the whole record, labels and superpixel table.
 */
#include "TEditSteps.h"

#include <algorithm>
#include <cstring>

TEditStep::TEditStep(TTooth* Tooth, TOnStepApplied Host, const QString& Text)
    : QUndoCommand(Text), fTooth(Tooth), fHost(std::move(Host))
{
}

void TEditStep::undo()
{
    Put(true);
    fDone = false;
    if (fHost)
        fHost(fTooth);
}

void TEditStep::redo()
{
    // The first redo, made by QUndoStack::push, finds fDone set and skips both Put and the host,
    // because the change is already in place; a redo after an undo applies the state after.
    if (fDone)
        return;
    Put(false);
    fDone = true;
    if (fHost)
        fHost(fTooth);
}

TPaintStep::TClasses TPaintStep::Classes(const TTooth& Tooth)
{
    TClasses classes;
    classes.reserve(Tooth.SPList.size());
    for (const TSuperPixel& s : Tooth.SPList)
        classes.emplace_back(s.Kind, s.Fixed);
    return classes;
}

TPaintStep::TPaintStep(TTooth* Tooth, TOnStepApplied Host, TClasses Before)
    : TEditStep(Tooth, std::move(Host), "Paint"), fBefore(std::move(Before)), fAfter(Classes(*Tooth))
{
}

void TPaintStep::Put(bool Before)
{
    const TClasses& classes = Before ? fBefore : fAfter;
    // A step recorded on another segmentation does not fit its table; the editor clears its
    // steps with the segmentation, so this only guards.
    if (classes.size() != fTooth->SPList.size())
        return;
    for (size_t k = 0; k < classes.size(); ++k) {
        fTooth->SPList[k].Kind = classes[k].first;
        fTooth->SPList[k].Fixed = classes[k].second;
    }
}

TThresholdStep::TThresholdStep(TTooth* Tooth, TOnStepApplied Host, TEditStepId Which, double Before, int Drag)
    : TEditStep(Tooth, std::move(Host), Which == siBGThreshold ? "Background threshold" : "Red/green threshold"),
      fWhich(Which), fBefore(Before), fAfter(Field()), fDrag(Drag)
{
}

double& TThresholdStep::Field() const
{
    return fWhich == siBGThreshold ? fTooth->BGThreshold : fTooth->RGThreshold;
}

bool TThresholdStep::mergeWith(const QUndoCommand* Other)
{
    const auto* o = static_cast<const TThresholdStep*>(Other); // the same id: the same type
    // Steps outside a drag (-1), of another drag or on another photograph stay apart. A merge
    // keeps this step's fBefore and takes the newer fAfter, so one undo returns to the value
    // before the whole drag.
    if (fDrag < 0 || o->fDrag != fDrag || o->fTooth != fTooth)
        return false;
    fAfter = o->fAfter;
    return true;
}

void TThresholdStep::Put(bool Before)
{
    Field() = Before ? fBefore : fAfter;
}

TSetMaskStep::TMask TSetMaskStep::Share(const TIntVector& Mask, const TMask& Known)
{
    // Returns Known when it holds the same entries, so an unchanged mask is not copied again; an
    // empty mask skips memcmp, since its data() may be null.
    if (Known && Known->size() == Mask.size() &&
        (Mask.empty() || std::memcmp(Known->data(), Mask.data(), Mask.size() * sizeof(int32_t)) == 0))
        return Known;
    return std::make_shared<const TIntVector>(Mask);
}

TSetMaskStep::TSetMaskStep(TTooth* Tooth, TOnStepApplied Host, TMask Before)
    : TEditStep(Tooth, std::move(Host), "Set mask"), fBefore(std::move(Before)),
      fAfter(Share(Tooth->Mask, fBefore))
{
}

void TSetMaskStep::Put(bool Before)
{
    const TMask& mask = Before ? fBefore : fAfter;
    // A null mask puts back an empty mask.
    fTooth->Mask = mask ? *mask : TIntVector();
    fTooth->MaskChanged();
}

TDisableMaskStep::TDisableMaskStep(TTooth* Tooth, TOnStepApplied Host)
    : TEditStep(Tooth, std::move(Host), "Disable mask"), fAfter(Tooth->DisableMask)
{
}

void TDisableMaskStep::Put(bool Before)
{
    // Only the state after is kept: the state before is its negation, because the step switched
    // the flag.
    fTooth->DisableMask = Before ? !fAfter : fAfter;
}

TSegmentStep::TState TSegmentStep::StateOf(const TTooth& Tooth)
{
    return {Tooth, std::make_shared<const TIntVector>(Tooth.labels), Tooth.SPList};
}

TSegmentStep::TSegmentStep(TTooth* Tooth, TOnStepApplied Host, const QString& Text, TState Before)
    : TEditStep(Tooth, std::move(Host), Text), fBefore(std::move(Before)), fAfter(StateOf(*Tooth))
{
}

void TSegmentStep::Put(bool Before)
{
    const TState& s = Before ? fBefore : fAfter;
    // Compared before the record is overwritten; Image is rendered again from Raw only when the
    // transform differs.
    const bool moved = !SameTransPars(fTooth->TransPars, s.Record.TransPars);
    // Assigns only the TToothRecord part of the photograph, leaving its other members as they are.
    static_cast<TToothRecord&>(*fTooth) = s.Record;
    fTooth->labels = *s.Labels;
    fTooth->LabelsChanged();
    fTooth->SPList = s.SPList;
    if (moved)
        fTooth->Raw.Transform(fTooth->TransPars, fTooth->Image);
    // The class map follows from the labels when the host reclassifies; an unsegmented state has none.
    fTooth->Dirty.assign(fTooth->labels.size(), kBackground);
    fTooth->DrawDirty();
}

int32_t HandSetCount(const TTooth& Tooth)
{
    return int32_t(std::count_if(Tooth.SPList.begin(), Tooth.SPList.end(), [](const TSuperPixel& s) { return s.Fixed; }));
}
