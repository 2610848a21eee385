#pragma once
// What the provisioning messages share: text buffers (terminating zero included), the size of the
// integer replies, and the operation log's reason texts.

namespace provision {

inline constexpr int kLoginSize = 101;
inline constexpr int kDescSize = 257;
inline constexpr int kSmallReply = 100;

enum OperLogReason {
  kWhyNoRow = 65002,
  kWhyInsert = 65003,
  kWhyUpdate = 65004,
  kWhyDelete = 65005,
  kWhyExists = 65008,
  kWhyInUse = 65012,
  kWhyChanged = 65020,
};

}  // namespace provision
