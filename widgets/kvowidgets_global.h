#pragma once
#include <QtCore/qglobal.h>

// The library is built with hidden visibility: only classes marked with this macro
// are part of its binary interface, everything else stays private to the .so.
#if defined(KVOWIDGETS_LIBRARY)
#define KVOWIDGETS_EXPORT Q_DECL_EXPORT
#else
#define KVOWIDGETS_EXPORT Q_DECL_IMPORT
#endif
