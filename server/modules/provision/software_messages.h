#pragma once
// Group 5: the software library.

#include "server/modules/provision/request.h"

namespace provision {

void AddSoftware(const Request& req);         // 5/1
void AddSoftwareContent(const Request& req);  // 5/2, file upload over several packets
void ModifySoftware(const Request& req);      // 5/3
void DeleteSoftware(const Request& req);      // 5/4, several packets
void SoftwareList(const Request& req);        // 5/5
void SoftwareExport(const Request& req);      // 5/6, file download
void GetTaskSoftware(const Request& req);     // 5/7

}  // namespace provision
