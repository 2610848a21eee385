#pragma once
// The operation log (group 8 of the administration module): the rows that a SELECT text picks from
// one month's table, and the failure reason of one row. The texts of a row are in operlog_texts.h.
// Easy to get wrong: the module runs only SELECT texts of the shape that buildOperLogSelect writes;
// any other text is refused with a bare header, which reads as a failure (0).
#include <string>
#include <vector>

namespace qarv::admin {

struct OperLog {
  int ID = 0;
  std::string OPERATOR;
  std::string IPADDRESS;
  int MODULEID = 0;
  int OPERTIME = 0;  // seconds since 1970-01-01 UTC, 0 for none
  std::string OPERDESC;  // already the display text (formatOperLogRow)
  int RESULT = 0;        // 0 failed, 1 succeeded, 2 partly
  std::string FAILREASON;  // not carried by the list; fetched per row (1.8.2)
};

// 1.8.1: appends the rows of the reply, each description turned into its display text; 1 when the
// reply was read to its end, else 0 (a text over the 300-byte request opens no connection).
int queryOperLogRequest(const std::string& hubHost, int hubPort, std::vector<OperLog>& rows,
                        const std::string& selectText);

// 1.8.2: the display text of the row's failure reason into `failReason`; the module's code (1
// found, 2 no such row or table, 0 a name that is no month table), 4 without a connection, 0 for
// the other failures (then `failReason` is untouched).
int queryOperLogDetailRequest(const std::string& hubHost, int hubPort, int id, const std::string& tableName,
                              std::string& failReason);

}  // namespace qarv::admin
