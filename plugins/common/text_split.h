#pragma once
// Cutting stored texts at a delimiter (the operation log's "id;arg;" texts, lists of ids).
#include <list>
#include <string>

// Appends to `out` every piece of `text` that a `delimiter` ends, empty pieces included; a last
// piece with no delimiter after it is not appended. An empty text or delimiter appends nothing;
// `out` is not emptied.
void splitString(std::string text, std::list<std::string>& out, std::string delimiter);
