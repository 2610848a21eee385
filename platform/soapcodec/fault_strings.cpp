// The standard texts of the CWMP fault codes.
#include "platform/soapcodec/cwmp_codec.h"

namespace {

struct FaultText {
    int code;
    const char *text;
};

constexpr FaultText kFaults[] = {
    {8000, "Method not supported"},
    {8001, "Request denied"},
    {8002, "Internal error"},
    {8003, "Invalid arguments"},
    {8004, "Resources exceeded"},
    {8005, "Retry request"},
    {8006, "ACS version incompatible with CPE"},
    {9000, "Method not supported"},
    {9001, "Request denied"},
    {9002, "Internal error"},
    {9003, "Invalid arguments"},
    {9004, "Resources exceeded"},
    {9005, "Invalid parameter name"},
    {9006, "Invalid parameter type"},
    {9007, "Invalid parameter value"},
    {9008, "Attempt to set a non-writable parameter"},
    {9009, "Notification request rejected"},
    {9010, "Download failure"},
    {9011, "Upload failure"},
    {9012, "File transfer server authentication failure"},
    {9013, "Unsupported protocol for file transfer"},
    {9014, "Download failure: unable to join multicast group"},
    {9015, "Download failure: unable to contact file server"},
    {9016, "Download failure: unable to access file"},
    {9017, "Download failure: unable to complete download"},
    {9018, "Download failure: file corrupted"},
    {9019, "Download failure: file authentication failure"},
    {9020, "Download failure: unable to complete download within specified time windows"},
    {9021, "Cancelation of file transfer not permitted in current transfer state"},
    {9022, "Invalid UUID format"},
    {9023, "Unknown Execution Environment"},
    {9024, "Disabled Execution Environment"},
    {9025, "Deployment Unit to Execution Environment mismatch"},
    {9026, "Duplicate Deployment Unit"},
    {9027, "System resources exceeded"},
    {9028, "Unknown Deployment Unit"},
    {9029, "Invalid Deployment Unit state"},
    {9030, "Invalid Deployment Unit update: downgrade not permitted"},
    {9031, "Invalid Deployment Unit update: version not specified"},
    {9032, "Invalid Deployment Unit update: version already exists"},
};

}  // namespace

extern "C" const char *get_cwmp_fault_string(int code) {
    for (const FaultText &f : kFaults)
        if (f.code == code) return f.text;
    if ((code >= 8800 && code <= 8899) || (code >= 9800 && code <= 9899)) return "Vendor defined fault";
    return "Unknown fault";
}
