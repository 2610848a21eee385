#pragma once
// Readers of the administration module's reply shapes that many of its messages share.
#include "plugins/common/hub_request.h"

namespace qarv::admin {

namespace admin_replies {

using qarv::plugin::ListOptions;
using qarv::plugin::ReplyFields;

inline bool readResult(ReplyFields& r, int& result) { return r.readInt("retcode", result); }

// A result code and an id, both required whatever the result; the id goes into `id`.
inline qarv::plugin::SingleReplyFn resultAndId(int& id) {
  return [&id](ReplyFields& r, int& result) {
    int received = 0;
    if (!readResult(r, result) || !r.readInt("id", received)) return false;
    id = received;
    return true;
  };
}

// A list reply of records under `label`, with a pause of `pauseMs` before each further packet.
inline ListOptions listOf(const char* label, int pauseMs = 0) {
  ListOptions options;
  options.label = label;
  options.pauseMs = pauseMs;
  return options;
}

}  // namespace admin_replies

}  // namespace qarv::admin
