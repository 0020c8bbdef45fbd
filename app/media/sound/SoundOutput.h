#pragma once
// Whether this computer has an audio output that camera sound can play on. Without one
// (no audio server, or Qt's audio plugins missing) the reason is logged once, and again
// only after an output has come back and gone.

bool soundOutputAvailable();
