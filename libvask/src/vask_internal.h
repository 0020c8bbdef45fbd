// Every internal header of the session library at once, for the library's tests and fuzz
// targets, which reach its internal entry points. The library's own sources include only
// the headers of the concerns they use.
#ifndef VASK_INTERNAL_H
#define VASK_INTERNAL_H

#include "vask_crypto.h"
#include "vask_cs2.h"
#include "vask_json.h"
#include "vask_porting.h"
#include "vask_report.h"
#include "vask_session.h"
#include "vask_transport.h"
#include "vask_tutk.h"

#endif
