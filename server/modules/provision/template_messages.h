#pragma once
// Group 1: configuration templates.

#include "server/modules/provision/request.h"

namespace provision {

void AddConfigTemplate(const Request& req);      // 1/1
void ModifyConfigTemplate(const Request& req);   // 1/2
void DeleteConfigTemplate(const Request& req);   // 1/3, several packets
void ConfigTemplateList(const Request& req);     // 1/4
void ConfigTemplateContent(const Request& req);  // 1/5, file download
void AddTemplateContent(const Request& req);     // 1/6, file upload over several packets
void GetTaskConfigTemplate(const Request& req);  // 1/7

}  // namespace provision
