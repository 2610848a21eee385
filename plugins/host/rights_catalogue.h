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

// A right's caption as the rights tree shows it: the language text without the keyboard mark that
// it carries as a menu item's text ("Reboot(&R)" shows "Reboot").
std::string RightCaption(unsigned captionId);
// How an operator finds a right in the rights tree: the captions from the top of the tree down to
// it, joined by " > " ("Device > Reboot"); the id itself when the catalogue has no such right.
std::string RightCaptionPath(const std::string& id);
