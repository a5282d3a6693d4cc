/*
 * Checks ToothName and ToothLabel for two-digit tooth numbers, for dogs when the flag is true and
 * cats when it is false. The tens digit picks the quadrant and the units digit the position.
 * ToothLabel falls back to the number.
 */
#include "Nomenclature.h"

#include <gtest/gtest.h>

TEST(NomenclatureTest, NamesForBothSpecies)
{
    struct TCase {
        int32_t Number;
        const char* Dog;
        const char* Cat;
    };
    // Units 0 or 9, out-of-range and negative numbers have no name, and cats lack some dog teeth,
    // such as 31 and 41.
    const TCase cases[] = {
        {10, "", ""},           {11, "RmaxI2", "RmaxI1"}, {13, "RmaxC", "RmaxI3"}, {14, "RmaxP1", "RmaxC"},
        {15, "RmaxP2", "RmaxP2"}, {18, "RmaxM1", "RmaxM1"}, {19, "", ""},          {20, "", ""},
        {21, "LmaxI2", "LmaxI1"}, {24, "LmaxP1", "LmaxC"},  {31, "LmanI2", ""},    {32, "LmanI3", "LmanI1"},
        {35, "LmanP2", "LmanC"},  {36, "LmanP3", "LmanP3"}, {40, "", ""},          {41, "RmanI2", ""},
        {42, "RmanI3", "RmanI1"}, {45, "RmanP2", "RmanC"},  {48, "RmanM1", "RmanM1"}, {49, "", ""},
        {99, "", ""},           {-11, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToothName(true, c.Number), QString::fromLatin1(c.Dog)) << c.Number;
        EXPECT_EQ(ToothName(false, c.Number), QString::fromLatin1(c.Cat)) << c.Number;
        // Shown as its number where the table has no name.
        EXPECT_EQ(ToothLabel(false, c.Number), *c.Cat ? QString::fromLatin1(c.Cat) : QString::number(c.Number));
    }
}
