#pragma once
// The configuration template text, read and written in one place: object lines (a concrete
// object path ending in ".") and RPC lines ("Rpc:arguments;"), joined by CR LF, no CR LF after
// the last line. The add dialog's check and parse, the content editor's writer, the value form's
// reader and its write-back of values all go through here.
//
// Easy to get wrong: the module reads the stored file through a 1024-byte buffer, so a line of
// more than 1021 bytes reaches it cut in two; and a concrete path's k-th "{i}" takes the k-th
// instance number, also where two placeholders follow each other ("A.{i}.{i}.B.").
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plugins/provision/template_content_map.h"

namespace qarv::provision {

// One RPC line of a template as the value form keeps it.
struct _TemplateNode {
  std::string objectPath;  // the object line above it ("" before the first)
  std::string paramName;
  std::string paramType;
  std::string paramValue;
  int controlKind = -1;  // 0 edit box, 1 choice list, other: no control
};

namespace template_format {

// The longest line (CR LF not counted) that reaches the module whole.
constexpr std::size_t kMaxLineBytes = 1021;
// The longest type-0 content the add dialog keeps.
constexpr std::size_t kMaxContentBytes = 65535;

// True when every byte is a digit; the empty text too.
bool isAllDigits(const std::string& text);

// Concrete object path to template form: digit pieces become "{i}", and each goes with ";" into
// `instances` ("A.1.B.22." gives "A.{i}.B.{i}." and "1;22;"; "A.1..B." gives "A.{i}.{i}.B." and
// "1;;").
void splitInstancePath(std::string& path, std::string& instances);
// The number of "{i}" placeholders of a template-form path.
int placeholderCount(const std::string& path);
// The number of values of an instance list ("1;2" and "1;2;" both hold two; "" holds none).
int instanceCount(const std::string& instances);
// Template form back to the concrete path: the k-th "{i}" takes the k-th value of `instances`
// (a missing value leaves an empty piece). Empty instances give the path unchanged.
std::string buildInstancePath(const std::string& path, std::string instances);

// The seven RPCs a template line can name, in the editor's order.
extern const char* const kTemplateRpcs[7];
// True when `rpc` is one of them: a line naming any other (or none) cannot be sent to a CPE.
bool isTemplateRpc(const std::string& rpc);

// What the add dialog's check says of a line or a text.
enum ContentVerdict { kContentGood = 0, kContentBadLine = 1, kContentNoRpc = 2 };
// The add dialog's reading of one RPC line (spaces already removed).
int parseContentLine(DataModelNodeData& node, const std::string& line);
// The add dialog's check of a whole content text (lines joined by CR LF): the verdict of its
// first refused line. With `into`, every RPC line becomes an entry under its object line in
// template form, holding what writing it again needs to give the line back (a set value keeps
// the blanks inside it); lines without an operation are filed too (as Set lines, no RPC), and
// only a line out of the format stops the reading.
int parseContent(const std::string& text, GTemplateContentMap* into);

// The value form's reading of one RPC line (nothing trimmed).
void parseTemplateLine(const std::string& line, _TemplateNode& node);
// The lines of a text split at CR LF; the last piece also when no CR LF ends it.
std::vector<std::string> textLines(const std::string& text);
// The lines of a file as the module reads them: at most 1023 bytes a piece, line ends kept.
std::vector<std::string> fileLines(std::FILE* file);
// Every line with a ";" as a node under the object line above it; `objectLine` sees each object
// path as it is met. Lines from a file lose their last two characters (the line end) when they
// are object lines.
std::vector<_TemplateNode> readTemplateNodes(const std::vector<std::string>& lines, bool fromFile,
                                             const std::function<void(const std::string&)>& objectLine);
// The chosen values put back into the content: each node takes the first line, from where the
// previous node's line was, that holds its name and type; that line keeps its text up to the
// first ":" at or after the type, then the value and ";". A node with an empty type takes its
// line unchanged.
std::string applyTemplateNodes(const std::string& content, const std::vector<_TemplateNode>& nodes);

// One chosen row of the content editor.
struct TemplateRow {
  std::string path;       // template form
  std::string instances;  // one value per "{i}"
  std::string name;
  std::string type;
  std::string value;
  std::string rpcName;  // the row's own RPC, for when none is chosen for all rows
};
// The lines of the chosen rows, all with the RPC `rpcName` (when it is empty, each with its own):
// an object line whenever path and instances differ from the row before, then the RPC line in
// the shape of its RPC; no CR LF after the last line. An empty `rows` gives the empty text.
std::string writeTemplateLines(const std::vector<TemplateRow>& rows, const std::string& rpcName);

}  // namespace template_format

}  // namespace qarv::provision
