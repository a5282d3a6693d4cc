// Anatomical tooth names for the two-digit tooth numbers of the photograph files.
#pragma once

#include <QString>

#include <cstdint>

// The name of tooth Number (11..48; first digit the quadrant: 1 right upper, 2 left upper,
// 3 left lower, 4 right lower) in the dog table (Dog true) or the cat table, such as "RmaxI2".
// Empty for a number outside 11..48 or one the species has no name for. Any thread.
QString ToothName(bool Dog, int32_t Number);

// What the user sees of tooth Number: its name, or the number itself where the species' table has
// none (cat teeth 31 and 41, numbers outside the tables), so that no tooth goes unnamed. Any thread.
QString ToothLabel(bool Dog, int32_t Number);
