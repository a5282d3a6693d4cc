/*
 * Tests the undo steps for a segmented tooth through a real QUndoStack. The fixture builds a 6 x 2
 * tooth with three column bands and appraises it. Each test makes a change on the tooth first and
 * then pushes a step that records the earlier state. Host counts how often a step is applied and
 * re-appraises the tooth each time, so tests can check that every undo and redo reached it.
 */
#include "TEditSteps.h"
#include "ToothFixture.h"

#include <QUndoStack>

class TEditStepsTest : public ToothFixture {
protected:
    std::unique_ptr<TTooth> Tooth;
    QUndoStack Stack;
    int Applied = 0;
    // Each undo or redo that applies a step calls this once, so four undos give 4 and four more
    // redos give 8.
    TOnStepApplied Host = [this](TTooth* t) {
        ++Applied;
        t->Appraise();
    };

    void SetUp() override
    {
        // Three column bands: green, red, dark.
        Tooth = Segmented(6, 2, Columns(6, 2, {0, 2, 4, 6}), {0x20C020, 0xC02020, 0x000000});
        Tooth->Appraise();
    }
    std::vector<int32_t> Kinds() const
    {
        std::vector<int32_t> kinds;
        for (const TSuperPixel& s : Tooth->SPList)
            kinds.push_back(s.Kind);
        return kinds;
    }
};

// Each kind of step puts back what it changed, both ways, and the host reclassifies after each.
TEST_F(TEditStepsTest, EveryKindUndoesAndRedoes)
{
    const std::vector<int32_t> original = Kinds();
    // The classes are captured before SetSP changes them, because the paint step restores exactly
    // this snapshot on undo.
    const TPaintStep::TClasses before = TPaintStep::Classes(*Tooth);
    Tooth->SetSP(0, kRed);
    Tooth->Appraise();
    // The change is already made when the step is pushed, so the redo that push runs applies
    // nothing and Applied stays 0.
    Stack.push(new TPaintStep(Tooth.get(), Host, before));
    EXPECT_EQ(Applied, 0) << "pushed after the change: nothing to do";
    Tooth->DisableMask = true;
    Stack.push(new TDisableMaskStep(Tooth.get(), Host));
    const double bg = Tooth->BGThreshold;
    Tooth->BGThreshold = 0.9;
    Stack.push(new TThresholdStep(Tooth.get(), Host, siBGThreshold, bg));
    // Share with no earlier copy wraps the current, still empty, mask as the state that undoing
    // SetMask returns to.
    const auto noMask = TSetMaskStep::Share(Tooth->Mask, nullptr);
    Tooth->SetMask();
    Stack.push(new TSetMaskStep(Tooth.get(), Host, noMask));
    ASSERT_EQ(Stack.count(), 4);

    // Undo runs in reverse push order: mask, then threshold, then DisableMask, then paint.
    Stack.undo();
    EXPECT_TRUE(Tooth->Mask.empty());
    Stack.undo();
    EXPECT_EQ(Tooth->BGThreshold, bg);
    Stack.undo();
    EXPECT_FALSE(Tooth->DisableMask);
    Stack.undo();
    EXPECT_EQ(Kinds(), original);
    // Undoing the paint clears the Fixed flag that SetSP set, as well as restoring the kind.
    EXPECT_FALSE(Tooth->SPList[0].Fixed);
    EXPECT_EQ(Applied, 4);

    while (Stack.canRedo())
        Stack.redo();
    EXPECT_EQ(Tooth->SPList[0].Kind, kRed);
    EXPECT_TRUE(Tooth->SPList[0].Fixed);
    EXPECT_TRUE(Tooth->DisableMask);
    EXPECT_EQ(Tooth->BGThreshold, 0.9);
    EXPECT_FALSE(Tooth->Mask.empty());
    EXPECT_EQ(Applied, 8);
}

// The positions of one drag are one step; a second drag, or a step while no drag goes on, is another.
TEST_F(TEditStepsTest, ThresholdStepsOfOneDragMerge)
{
    // The same positive drag number merges pushes into one step, while -1 means no drag. So 0.1 to
    // 0.3 become one step from 0, 0.4 is another, and 0.5 and 0.6 stay apart, which gives 4 steps
    // that undo to 0.5, 0.4, 0.3 and 0.
    const auto move = [&](double v, int drag) {
        const double before = Tooth->RGThreshold;
        Tooth->RGThreshold = v;
        Stack.push(new TThresholdStep(Tooth.get(), Host, siRGThreshold, before, drag));
    };
    move(0.1, 1);
    move(0.2, 1);
    move(0.3, 1);
    move(0.4, 2);
    move(0.5, -1);
    move(0.6, -1);
    EXPECT_EQ(Stack.count(), 4);
    const double expected[] = {0.5, 0.4, 0.3, 0};
    for (double v : expected) {
        Stack.undo();
        EXPECT_EQ(Tooth->RGThreshold, v);
    }
}

// Steps that leave the mask alone share one copy of it.
TEST_F(TEditStepsTest, EqualMasksShareOneCopy)
{
    Tooth->SetMask();
    const auto first = TSetMaskStep::Share(Tooth->Mask, nullptr);
    // Share hands back the given copy when the contents are equal, and a new one when a value
    // differs or the mask is empty.
    EXPECT_EQ(TSetMaskStep::Share(Tooth->Mask, first), first);
    TIntVector other = Tooth->Mask;
    other[0] ^= 1;
    EXPECT_NE(TSetMaskStep::Share(other, first), first);
    EXPECT_NE(TSetMaskStep::Share({}, first), first);
}
