#pragma once
// What the published cwmp schemas refuse in a request of the ACS, where the codec's own reading is
// lenient: a SOAP-ENC array whose arrayType does not count its items, a SetParameterAttributes whose
// ParameterList holds no struct (the schema wants one at least), a struct without one of its five
// fields in order, a Notification its namespace does not know (0-2; 0-6 in cwmp-1-2, as its 1.4 schema
// has it).
#include <string>

namespace qarv::testcpe {

// Why the envelope is not valid by its namespace's schema, as far as these rules go; "" when it is.
std::string requestSchemaFault(const std::string& envelope);

}  // namespace qarv::testcpe
