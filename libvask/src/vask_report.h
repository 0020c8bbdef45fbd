// Connection reports handed to the application's statistics callback.
#ifndef VASK_REPORT_H
#define VASK_REPORT_H

#include "vask.h"

int vask_report_connection(vask_session_t* s, int code);
int vask_report_error(vask_session_t* s, int code);
int vask_report_firstframe(vask_session_t* s);
int vask_report_fulltime(vask_session_t* s);
int vask_report_framestatistics(vask_session_t* s, const vask_frame_statistics_t* st);
// The error report when the session had connected, else the connection report.
int vask_report_errorcode(vask_session_t* s, int code);

#endif
