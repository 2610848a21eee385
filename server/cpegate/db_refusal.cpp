#include "server/cpegate/db_refusal.h"

#include "platform/datavault/datavault.h"

bool db_refused_content(int errnum) {
  switch (errnum) {
    case 1048:  // ER_BAD_NULL_ERROR
    case 1264:  // ER_WARN_DATA_OUT_OF_RANGE
    case 1265:  // WARN_DATA_TRUNCATED
    case 1292:  // ER_TRUNCATED_WRONG_VALUE
    case 1300:  // ER_INVALID_CHARACTER_STRING
    case 1366:  // ER_TRUNCATED_WRONG_VALUE_FOR_FIELD ("Incorrect string value")
    case 1367:  // ER_ILLEGAL_VALUE_FOR_TYPE
    case 1406:  // ER_DATA_TOO_LONG
    case 1411:  // ER_WRONG_VALUE_FOR_TYPE
      return true;
    default:
      return false;
  }
}

bool db_worth_retrying(int errnum) {
  // The client library's own errors (2000-2999) are all about reaching the server.
  if (db_server_away(errnum) || (errnum >= 2000 && errnum < 3000)) return true;
  switch (errnum) {
    case 1021:  // ER_DISK_FULL
    case 1037:  // ER_OUTOFMEMORY
    case 1038:  // ER_OUT_OF_SORTMEMORY
    case 1040:  // ER_CON_COUNT_ERROR
    case 1041:  // ER_OUT_OF_RESOURCES
    case 1053:  // ER_SERVER_SHUTDOWN
    case 1114:  // ER_RECORD_FILE_FULL
    case 1135:  // ER_CANT_CREATE_THREAD
    case 1203:  // ER_TOO_MANY_USER_CONNECTIONS
    case 1205:  // ER_LOCK_WAIT_TIMEOUT
    case 1206:  // ER_LOCK_TABLE_FULL
    case 1213:  // ER_LOCK_DEADLOCK
    case 1290:  // ER_OPTION_PREVENTS_STATEMENT (read-only)
    case 1317:  // ER_QUERY_INTERRUPTED
    case 1836:  // ER_READ_ONLY_MODE
    case 1927:  // ER_CONNECTION_KILLED
      return true;
    default:
      return false;
  }
}
