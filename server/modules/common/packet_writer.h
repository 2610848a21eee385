#pragma once
// The packet codec lives with the transport, where the client side uses it too.
#include "platform/wirelink/packet_writer.h"
