// Reads the fields of a parsed CWMP message into a structure, copying texts into the structure's pool
// and holding every text and list to the codec's limits.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "platform/soapcodec/cwmp_types.h"
#include "platform/soapcodec/envelope_bounds.h"
#include "platform/soapcodec/envelope_reader.h"
#include "platform/soapcodec/error_state.h"
#include "platform/soapcodec/struct_pool.h"

namespace soapcodec {

enum class Need { Optional, Required };

// Integer text (blanks around it allowed, optional sign); false when it is not one.
bool parse_integer(std::string_view text, long long &value);
// "1"/"true" or "0"/"false" in any letter case, blanks around allowed.
bool parse_boolean(std::string_view text, int &value);
// The type code of an xsi:type local name.
int value_type_code(std::string_view xsi_local_name);

class FieldReader {
public:
    // envelope_bytes: the size of the envelope read, which bounds its lists.
    FieldReader(cwmp_struct_head *head, std::size_t envelope_bytes)
        : head_(head), max_entries_(list_entry_bound(envelope_bytes)) {}

    // Entries any one list of the envelope may hold.
    std::size_t max_entries() const { return max_entries_; }

    // A text as received (e may be null: absent).
    bool text_at(const XMLElement *e, std::string_view what, cwmp_text &out, Need need);
    // A name-like text with the blanks around it removed (identifiers, codes, paths, URLs, times).
    bool name_at(const XMLElement *e, std::string_view what, cwmp_text &out, Need need);

    bool text(const XMLElement *parent, std::string_view name, cwmp_text &out, Need need) {
        return text_at(arg(parent, name), name, out, need);
    }
    bool name(const XMLElement *parent, std::string_view name, cwmp_text &out, Need need) {
        return name_at(arg(parent, name), name, out, need);
    }

    // An integer field within the range of N; left unchanged when absent and optional.
    template <class N>
    bool number_at(const XMLElement *e, std::string_view what, N &out, Need need) {
        if (!e) return need == Need::Optional || missing(what);
        std::string raw;
        long long v = 0;
        if (!raw_text(e, what, raw)) return false;
        bool in_range = parse_integer(raw, v) && v >= static_cast<long long>(std::numeric_limits<N>::min()) &&
                        (v <= 0 || static_cast<unsigned long long>(v) <=
                                       static_cast<unsigned long long>(std::numeric_limits<N>::max()));
        if (!in_range)
            return fail("invalid number in <" + std::string(what) + ">");
        out = static_cast<N>(v);
        return true;
    }
    template <class N>
    bool number(const XMLElement *parent, std::string_view name, N &out, Need need) {
        return number_at(arg(parent, name), name, out, need);
    }

    bool boolean(const XMLElement *parent, std::string_view name, int &out, Need need);

    // A list: every child element of parent's <name> is one entry; an absent optional list is empty.
    template <class Item, class F>
    bool list(const XMLElement *parent, std::string_view name, Item *&items, std::size_t &count, F each,
              Need need = Need::Optional) {
        items = nullptr;
        count = 0;
        const XMLElement *array = arg(parent, name);
        if (!array) return need == Need::Optional || missing(name);
        std::size_t n = 0;
        for (const XMLElement *c = array->FirstChildElement(); c; c = c->NextSiblingElement())
            if (++n > max_entries_) return fail("too many entries in <" + std::string(name) + ">");
        Item *list = pool_list<Item>(head_, n);
        std::size_t i = 0;
        for (const XMLElement *c = array->FirstChildElement(); c; c = c->NextSiblingElement())
            if (!each(c, list[i++])) return false;
        items = list;
        count = n;
        return true;
    }

    // A list of names (ParameterNames, MethodList, AccessList).
    bool names(const XMLElement *parent, std::string_view name, cwmp_text *&items, std::size_t &count,
               Need need = Need::Optional);
    // A list of ParameterValueStruct.
    bool parameter_values(const XMLElement *parent, std::string_view name, parameter_value_struct *&items,
                          std::size_t &count, Need need = Need::Optional);
    // An answer's Status: required, 0 or 1 (TR-069's int[0:1]).
    bool status(const XMLElement *parent, int &out);

private:
    bool missing(std::string_view what) { return fail("missing <" + std::string(what) + ">"); }
    // The element's text children joined, within the value length limit.
    bool raw_text(const XMLElement *e, std::string_view what, std::string &out);
    bool parameter_value(const XMLElement *e, parameter_value_struct &p);

    cwmp_struct_head *head_;
    std::size_t max_entries_;
};

}  // namespace soapcodec
