// The editor's undoable steps on one photograph, as commands of a QUndoStack: one type per kind of
// step. Each is pushed after its change was made (the first redo does nothing); undo and redo put
// back the values the step changed and then call the host, which reclassifies, measures, has the
// results saved and shows them. The host must not throw: it reports errors
// itself. UI thread; the photograph must outlive the stack's use of it (the editor clears its
// stack before it shows another photograph).
#pragma once

#include "TTooth.h"

#include <QUndoCommand>

#include <functional>
#include <memory>
#include <vector>

// Ids of the kinds of step; steps of one kind may merge (QUndoCommand::id).
enum TEditStepId : int { siPaint = 1, siBGThreshold, siRGThreshold, siSetMask, siDisableMask, siSegment };

using TOnStepApplied = std::function<void(TTooth* Tooth)>;

class TEditStep : public QUndoCommand {
public:
    void undo() override;
    void redo() override;

protected:
    TEditStep(TTooth* Tooth, TOnStepApplied Host, const QString& Text);
    // Puts back the state before (Before true) or after the step.
    virtual void Put(bool Before) = 0;
    TTooth* fTooth;

private:
    TOnStepApplied fHost;
    bool fDone = true; // the change was made before the push
};

// Superpixels painted into classes by hand: Kind and Fixed of every superpixel.
class TPaintStep : public TEditStep {
public:
    using TClasses = std::vector<std::pair<int32_t, bool>>;
    static TClasses Classes(const TTooth& Tooth);
    // Before: Classes of the photograph before the stroke; after: as it stands.
    TPaintStep(TTooth* Tooth, TOnStepApplied Host, TClasses Before);
    int id() const override { return siPaint; }

private:
    void Put(bool Before) override;
    TClasses fBefore, fAfter;
};

// BGThreshold or RGThreshold. Steps made while one drag of the slider goes on (the same Drag, not
// -1) merge into one.
class TThresholdStep : public TEditStep {
public:
    TThresholdStep(TTooth* Tooth, TOnStepApplied Host, TEditStepId Which, double Before, int Drag = -1);
    int id() const override { return fWhich; }
    bool mergeWith(const QUndoCommand* Other) override;

private:
    void Put(bool Before) override;
    double& Field() const;
    TEditStepId fWhich;
    double fBefore, fAfter;
    int fDrag;
};

// The tooth mask set from the tooth region. Masks are shared with Previous's when equal.
class TSetMaskStep : public TEditStep {
public:
    using TMask = std::shared_ptr<const TIntVector>;
    // Before: the mask before the step; Before and the current mask are shared with Known when equal.
    TSetMaskStep(TTooth* Tooth, TOnStepApplied Host, TMask Before);
    int id() const override { return siSetMask; }
    // Mask as a shared copy, Known itself when equal.
    static TMask Share(const TIntVector& Mask, const TMask& Known);
    const TMask& After() const { return fAfter; }

private:
    void Put(bool Before) override;
    TMask fBefore, fAfter;
};

class TDisableMaskStep : public TEditStep {
public:
    // The flag was switched to the photograph's DisableMask.
    TDisableMaskStep(TTooth* Tooth, TOnStepApplied Host);
    int id() const override { return siDisableMask; }

private:
    void Put(bool Before) override;
    bool fAfter;
};

// A new segmentation, alignment or transform: the record (parameters, transforms, measurements),
// the label map and the superpixel table with the classes set by hand. Image is rendered again from
// Raw when the step is put back, so only the labels take memory (4 bytes a pixel per state).
class TSegmentStep : public TEditStep {
public:
    struct TState {
        TToothRecord Record;
        std::shared_ptr<const TIntVector> Labels;
        TSPVector SPList;
    };
    static TState StateOf(const TTooth& Tooth);
    // Before: the state taken before the change; after: as it stands.
    TSegmentStep(TTooth* Tooth, TOnStepApplied Host, const QString& Text, TState Before);
    int id() const override { return siSegment; }

private:
    void Put(bool Before) override;
    TState fBefore, fAfter;
};

// Superpixels whose class was set by hand.
int32_t HandSetCount(const TTooth& Tooth);
