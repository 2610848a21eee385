/* The CWMP SOAP codec: message structures and their parse and build operations. */
#ifndef QARV_PLATFORM_SOAPCODEC_SOAPCODEC_H
#define QARV_PLATFORM_SOAPCODEC_SOAPCODEC_H

#include "platform/soapcodec/cwmp_types.h"
#include "platform/soapcodec/cwmp_codec.h"

#endif
