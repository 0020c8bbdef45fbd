#pragma once
// The TUTK SDK's process-wide start and end; the session library's TUTK road needs it.

class LibTutk {
public:
    static int initialize();
    static int deInitialize();
};
