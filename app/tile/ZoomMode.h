#pragma once
// True while the grid's zoom button is on: the grid does not page with the wheel and
// every tile's video surface zooms and drags without Ctrl. GUI thread only.
extern bool zoomModeEnabled;
