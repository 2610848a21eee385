#include "server/modules/alarm/alarm_request.h"

extern "C" void alarmRequestMain(wirelink_server*, wirelink_conn*, DbPool*, const unsigned char*, int) {}
