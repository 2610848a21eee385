#pragma once
// The catalogue of the rights an administrator can grant: the 99 right ids in the order of the
// operator editors' rights tree (depth first: each node's children directly after it), each with
// the language text of its caption. The root of the tree has caption text 2 and no id.
#include <string>

struct RightCatalogueEntry {
  const char* id;
  unsigned captionId;
};

extern const RightCatalogueEntry kRightsCatalogue[];
extern const int kRightsCatalogueCount;  // 99

// A right's parent in the tree: its id less the last "_" part, empty for the five top-level ids.
std::string RightCatalogueParent(const std::string& id);
