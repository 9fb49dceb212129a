// Presentation: the settings screen, the graphics preview and the BMP export.
#pragma once

#include <cstdint>

// Text mode; in Direct mode also the whole settings screen with the current values.
void SetTextMode();
// The static texts of the settings screen.
void DispStatScrn();
// The current values of all settings.
void DispStats();
// One text at a column and row in a colour.
void DispTxt(int32_t col, int32_t row, int32_t colour, const char* text);
// One value at column 47 of a row in light cyan, with its suffix.
void DispVal(int32_t row, int32_t value, const char* suffix);
// Graphics mode, the palette, then the pipeline (a new map on the first entry of a run).
void SetGraphMode();
// The window of FNL on the graphics screen.
void DisplayRender();
// The picture to the next numbered BMP file.
void SaveImage();
