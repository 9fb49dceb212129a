// The control loop, the setting steppers and the pipeline driver.
#pragma once

#include <cstdint>

// Reads one key code per pass and acts on it until vomode is no longer greater than 0.
void CtrlLoop();
// Steps value down or up by step when keychr is the down or the up key, then clamps it to
// low..high (high last). Returns the new value.
int32_t ValChng(int32_t value, uint8_t down, uint8_t up, int32_t step, int32_t low, int32_t high);
// The defaults of the first ten settings; rendmd, the flags and the grids stay.
void ResetVals();
// ColourAndShadow, then Render2D: the same codes, pixels and draws; with the lane loops the view
// drawn within Shadow's own pass and parts where that pays (land/land.h, ColourAndShadowThen).
void ColourShadowAndSatellite();
// Runs the landscape stages from the level onwards: 1 a new map, 2 classification and shadows of
// the current map, 3 only the view; every level ends with the preview.
void NewLand(int32_t level);
