#pragma once
// A pull reader of the XML of one workbook part, inflated a piece at a time, so that a sheet of any
// size never stands whole in memory. It knows what a worksheet and its shared strings use: start and
// end tags with attributes, text with the five entities and character references, comments, CDATA
// and processing instructions. A document type declaration is refused (no entity of its own can grow
// a text); a tag or a text over kMaxToken bytes and a part over its byte bound give TooLarge.
#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace excel {

class XmlPull {
 public:
  static constexpr size_t kMaxToken = 1 << 20;
  enum class Event { Start, End, Text, Done, Broken, TooLarge };

  // Reads the part `name` of the archive, at most `maxBytes` inflated bytes.
  XmlPull(zip_t* zip, const std::string& name, int64_t maxBytes);
  ~XmlPull();
  XmlPull(const XmlPull&) = delete;
  XmlPull& operator=(const XmlPull&) = delete;

  bool opened() const { return file_ != nullptr; }
  Event next();
  // Of the last Start or End: the name without its namespace prefix.
  std::string_view name() const { return name_; }
  // Of the last Start: whether it closed itself ("<c/>"), and an attribute's decoded value.
  bool selfClosing() const { return selfClosing_; }
  bool attribute(std::string_view localName, std::string& value) const;
  // Of the last Text: the decoded text.
  const std::string& text() const { return text_; }

 private:
  bool fill();                     // more bytes behind pos_; false at the end or on a failure
  bool find(std::string_view what, size_t& at);  // from pos_, reading on as needed
  Event tag(size_t close);

  zip_file_t* file_ = nullptr;
  int64_t maxBytes_;
  int64_t read_ = 0;
  bool tooLarge_ = false, failed_ = false, ended_ = false;
  std::string buf_;
  size_t pos_ = 0;
  std::string name_, attributes_, text_;
  bool selfClosing_ = false;
};

// Decodes "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and "&#NN;"/"&#xHH;"; false for anything else.
bool decodeXmlText(std::string_view raw, std::string& out);

}  // namespace excel
