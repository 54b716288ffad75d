#pragma once
// The type-size report: size, alignment and layout of the records the game shares with its
// files and its program roots, printed at every start through the game's logger.

// Prints the 25 blocks of the report, one info line each.
void typeReport();
