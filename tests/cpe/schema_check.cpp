#include "tests/cpe/schema_check.h"

#include <tinyxml2.h>

#include <cstring>
#include <vector>

namespace qarv::testcpe {
namespace {

using tinyxml2::XMLAttribute;
using tinyxml2::XMLElement;

std::string localName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// The arrayType attribute of an element, whatever its prefix; null when it has none.
const char* arrayTypeOf(const XMLElement* e) {
  for (const XMLAttribute* a = e->FirstAttribute(); a; a = a->Next())
    if (localName(a->Name()) == "arrayType") return a->Value();
  return nullptr;
}

std::string checkArrays(const XMLElement* e) {
  for (; e; e = e->NextSiblingElement()) {
    if (const char* type = arrayTypeOf(e)) {
      const char* open = std::strrchr(type, '[');
      size_t items = 0;
      for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) ++items;
      if (!open || std::string(open) != "[" + std::to_string(items) + "]")
        return localName(e->Name()) + " has arrayType \"" + type + "\" over " + std::to_string(items) + " item(s)";
    }
    if (std::string why = checkArrays(e->FirstChildElement()); !why.empty()) return why;
  }
  return {};
}

std::string checkSetParameterAttributes(const XMLElement* method, int highestNotification) {
  const XMLElement* list = method->FirstChildElement();
  if (!list || localName(list->Name()) != "ParameterList") return "SetParameterAttributes without a ParameterList";
  if (!list->FirstChildElement()) return "SetParameterAttributes with an empty ParameterList";
  static const char* const fields[] = {"Name", "NotificationChange", "Notification", "AccessListChange", "AccessList"};
  for (const XMLElement* s = list->FirstChildElement(); s; s = s->NextSiblingElement()) {
    const XMLElement* f = s->FirstChildElement();
    for (const char* field : fields) {
      if (!f || localName(f->Name()) != field)
        return std::string("SetParameterAttributesStruct without its ") + field + " in its place";
      if (std::strcmp(field, "Notification") == 0) {
        const char* text = f->GetText();
        const int n = text ? std::atoi(text) : -1;
        if (!text || std::to_string(n) != text || n < 0 || n > highestNotification)
          return std::string("Notification \"") + (text ? text : "") + "\" is not one this namespace knows";
      }
      f = f->NextSiblingElement();
    }
    if (f) return "SetParameterAttributesStruct with a field after its AccessList";
  }
  return {};
}

}  // namespace

std::string requestSchemaFault(const std::string& envelope) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(envelope.data(), envelope.size()) != tinyxml2::XML_SUCCESS) return "not XML";
  const XMLElement* root = doc.RootElement();
  if (std::string why = checkArrays(root); !why.empty()) return why;
  const XMLElement* body = root ? root->FirstChildElement() : nullptr;
  while (body && localName(body->Name()) != "Body") body = body->NextSiblingElement();
  const XMLElement* method = body ? body->FirstChildElement() : nullptr;
  if (!method || localName(method->Name()) != "SetParameterAttributes") return {};
  // The lightweight notifications (3-6) came with the namespace of versions 1.2 on.
  const char* prefixEnd = std::strchr(method->Name(), ':');
  const std::string attribute =
      prefixEnd ? "xmlns:" + std::string(method->Name(), prefixEnd - method->Name()) : std::string("xmlns");
  std::string ns;
  for (const XMLElement* e = method; e && ns.empty(); e = e->Parent() ? e->Parent()->ToElement() : nullptr)
    if (const char* v = e->Attribute(attribute.c_str())) ns = v;
  const bool lightweight = ns.find("cwmp-1-0") == std::string::npos && ns.find("cwmp-1-1") == std::string::npos;
  return checkSetParameterAttributes(method, lightweight ? 6 : 2);
}

}  // namespace qarv::testcpe
