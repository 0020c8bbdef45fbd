#pragma once

// Registers the program's compiled-in resources (":/res/..."): style sheets, icon,
// images and translation files. Call once after creating the application object and
// before anything reads a resource; calling it again is harmless.
void initKvoResources();
