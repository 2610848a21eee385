#pragma once
// Interaction notes (t_interaction_notes): one line of a device's history per exchange with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/datavault/datavault.h"

class TInteractionNotes {
 public:
  int id = 0;
  int deviceId = 0;
  int operationType = 0;  // 0 to 6
  std::string text;
  int64_t operateTime = 0;  // seconds; 0: now, at writing

  // Stores the note: 1; 0 on failure.
  int addInteractionNotes(DbConnection* conn);
};

// One line of a query, with the device's key and name.
struct InteractionNoteRow {
  std::string deviceName;
  std::string OUI;
  std::string serialNumber;
  int64_t operateTime = 0;
  int operationType = 0;
};

struct InteractionNoteFilter {
  std::optional<std::string> deviceName;  // equal to the device's name
  std::optional<int> operationType;
  int64_t from = 0;  // both bounds included
  int64_t to = 0;
};

// The notes in the time range that match the filter, oldest first: 1; 0 on failure.
int queryInteractionNotes(DbConnection* conn, const InteractionNoteFilter& filter,
                          std::vector<InteractionNoteRow>& rows);
