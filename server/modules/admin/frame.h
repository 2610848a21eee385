#pragma once
// The administration handlers' frame: the modules' shared request frame (request, pooled
// connection, field reader, integer replies) and the module's own list replies and commit.

#include <functional>

#include "platform/datavault/datavault.h"
#include "server/modules/common/module_request.h"
#include "platform/wirelink/packet_reader.h"
#include "platform/wirelink/packet_writer.h"

namespace admin {

inline constexpr const char* kLogTag = "ADMIN";

using Request = qarv::modules::ModuleRequest;
using qarv::modules::PooledConnection;
using qarv::modules::replyFailure;
using qarv::modules::replyInts;

// A list reply of `count` records, at most perPacket a packet; an empty list is one packet "0 of 0".
using RecordWriter = std::function<bool(qarv::packet::PacketWriter& packet, size_t index)>;
bool replyList(const Request& req, int perPacket, size_t count, const RecordWriter& write);

// Commits, or rolls back when the commit fails; true when committed.
bool commit(DbConnection* conn);

}  // namespace admin
