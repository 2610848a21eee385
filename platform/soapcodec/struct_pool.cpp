// The structures' memory: making, releasing, and the pool behind their lists and parsed texts.
#include "platform/soapcodec/struct_pool.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/soapcodec/error_state.h"

namespace soapcodec {

void *pool_alloc(cwmp_struct_head *head, std::size_t count, std::size_t size) {
    if (count == 0 || size == 0) return nullptr;
    if (count > std::numeric_limits<std::size_t>::max() / size) throw std::bad_alloc();
    if (!head->pool) head->pool = new cwmp_pool;
    // Room first, so that the block is never lost to a failing push; doubled, so that a list of many
    // texts does not copy the list at each one.
    auto &blocks = head->pool->blocks;
    if (blocks.size() == blocks.capacity()) blocks.reserve(blocks.size() < 16 ? 16 : 2 * blocks.size());
    void *block = std::calloc(count, size);
    if (!block) throw std::bad_alloc();
    blocks.push_back(block);
    return block;
}

cwmp_text pool_text(cwmp_struct_head *head, std::string_view s) {
    char *copy = static_cast<char *>(pool_alloc(head, s.size() + 1, 1));
    if (!s.empty()) std::memcpy(copy, s.data(), s.size());
    return cwmp_text{copy, s.size()};
}

void pool_adopt(cwmp_struct_head *into, cwmp_struct_head *from) {
    if (!from->pool) return;
    if (!into->pool) {
        into->pool = from->pool;
        from->pool = nullptr;
        return;
    }
    auto &dst = into->pool->blocks;
    dst.reserve(dst.size() + from->pool->blocks.size());
    dst.insert(dst.end(), from->pool->blocks.begin(), from->pool->blocks.end());
    from->pool->blocks.clear();
    delete from->pool;
    from->pool = nullptr;
}

}  // namespace soapcodec

namespace {

using soapcodec::guarded;

template <class T>
T *make() {
    return static_cast<T *>(std::calloc(1, sizeof(T)));
}

template <class T>
void release(T *s) {
    if (!s) return;
    delete s->head.pool;
    std::free(s);
}

// Makes a structure whose list of count entries is owned by it; NULL when memory runs out.
template <class T, class Item>
T *make_with_list(std::size_t count, Item *T::*list, std::size_t T::*list_count) {
    T *s = make<T>();
    if (!s) return nullptr;
    bool ok = guarded(false, [&] {
        s->*list = soapcodec::pool_list<Item>(&s->head, count);
        s->*list_count = count;
        return true;
    });
    if (!ok) {
        release(s);
        return nullptr;
    }
    return s;
}

}  // namespace

extern "C" {

cwmp_text cwmp_text_of(const char *s) { return cwmp_text{s, s ? std::strlen(s) : 0}; }

void *cwmp_struct_alloc(cwmp_struct_head *head, size_t count, size_t size) {
    if (!head) return nullptr;
    return guarded<void *>(nullptr, [&] { return soapcodec::pool_alloc(head, count, size); });
}

soap_header_struct *soap_header_struct_new(void) { return make<soap_header_struct>(); }
void soap_header_struct_free(soap_header_struct *s) { release(s); }
fault_struct *fault_struct_new(void) { return make<fault_struct>(); }
void fault_struct_free(fault_struct *s) { release(s); }

inform_struct *inform_struct_new(size_t event_count, size_t parameter_count) {
    inform_struct *s = make_with_list(event_count, &inform_struct::Event, &inform_struct::EventCount);
    if (!s) return nullptr;
    bool ok = guarded(false, [&] {
        s->ParameterList = soapcodec::pool_list<parameter_value_struct>(&s->head, parameter_count);
        s->ParameterListCount = parameter_count;
        return true;
    });
    if (!ok) {
        release(s);
        return nullptr;
    }
    s->MaxEnvelopes = 1;
    return s;
}
void inform_struct_free(inform_struct *s) { release(s); }

inform_response_struct *inform_response_struct_new(unsigned int MaxEnvelopes) {
    inform_response_struct *s = make<inform_response_struct>();
    if (s) s->MaxEnvelopes = MaxEnvelopes;
    return s;
}
void inform_response_struct_free(inform_response_struct *s) { release(s); }

get_rpc_methods_struct *get_rpc_methods_struct_new(void) { return make<get_rpc_methods_struct>(); }
void get_rpc_methods_struct_free(get_rpc_methods_struct *s) { release(s); }

get_rpc_methods_response_struct *get_rpc_methods_response_struct_new(const cwmp_text *methods, size_t count) {
    if (!methods) count = 0;
    auto *s = make_with_list(count, &get_rpc_methods_response_struct::MethodList,
                             &get_rpc_methods_response_struct::MethodListCount);
    if (s && count) std::memcpy(s->MethodList, methods, count * sizeof(cwmp_text));
    return s;
}
void get_rpc_methods_response_struct_free(get_rpc_methods_response_struct *s) { release(s); }

transfer_complete_struct *transfer_complete_struct_new(void) { return make<transfer_complete_struct>(); }
void transfer_complete_struct_free(transfer_complete_struct *s) { release(s); }
transfer_complete_response_struct *transfer_complete_response_struct_new(void) {
    return make<transfer_complete_response_struct>();
}
void transfer_complete_response_struct_free(transfer_complete_response_struct *s) { release(s); }

autonomous_transfer_complete_struct *autonomous_transfer_complete_struct_new(void) {
    return make<autonomous_transfer_complete_struct>();
}
void autonomous_transfer_complete_struct_free(autonomous_transfer_complete_struct *s) { release(s); }
autonomous_transfer_complete_response_struct *autonomous_transfer_complete_response_struct_new(void) {
    return make<autonomous_transfer_complete_response_struct>();
}
void autonomous_transfer_complete_response_struct_free(autonomous_transfer_complete_response_struct *s) {
    release(s);
}

request_download_struct *request_download_struct_new(const char *FileType, size_t arg_count) {
    auto *s = make_with_list(arg_count, &request_download_struct::FileTypeArg, &request_download_struct::FileTypeArgCount);
    if (s) s->FileType = cwmp_text_of(FileType);
    return s;
}
void request_download_struct_free(request_download_struct *s) { release(s); }
request_download_response_struct *request_download_response_struct_new(void) {
    return make<request_download_response_struct>();
}
void request_download_response_struct_free(request_download_response_struct *s) { release(s); }

kicked_struct *kicked_struct_new(void) { return make<kicked_struct>(); }
void kicked_struct_free(kicked_struct *s) { release(s); }
kicked_response_struct *kicked_response_struct_new(void) { return make<kicked_response_struct>(); }
void kicked_response_struct_free(kicked_response_struct *s) { release(s); }

get_parameter_values_struct *get_parameter_values_struct_new(size_t count) {
    return make_with_list(count, &get_parameter_values_struct::ParameterNames,
                          &get_parameter_values_struct::ParameterNamesCount);
}
void get_parameter_values_struct_free(get_parameter_values_struct *s) { release(s); }
get_parameter_values_response_struct *get_parameter_values_response_struct_new(size_t count) {
    return make_with_list(count, &get_parameter_values_response_struct::ParameterList,
                          &get_parameter_values_response_struct::ParameterListCount);
}
void get_parameter_values_response_struct_free(get_parameter_values_response_struct *s) { release(s); }

set_parameter_values_struct *set_parameter_values_struct_new(const char *ParameterKey, size_t count) {
    auto *s = make_with_list(count, &set_parameter_values_struct::ParameterList,
                             &set_parameter_values_struct::ParameterListCount);
    if (s) s->ParameterKey = cwmp_text_of(ParameterKey);
    return s;
}
void set_parameter_values_struct_free(set_parameter_values_struct *s) { release(s); }
set_parameter_values_response_struct *set_parameter_values_response_struct_new(void) {
    return make<set_parameter_values_response_struct>();
}
void set_parameter_values_response_struct_free(set_parameter_values_response_struct *s) { release(s); }

get_parameter_names_struct *get_parameter_names_struct_new(const char *ParameterPath, int NextLevel) {
    auto *s = make<get_parameter_names_struct>();
    if (s) {
        s->ParameterPath = cwmp_text_of(ParameterPath);
        s->NextLevel = NextLevel;
    }
    return s;
}
void get_parameter_names_struct_free(get_parameter_names_struct *s) { release(s); }
get_parameter_names_response_struct *get_parameter_names_response_struct_new(size_t count) {
    return make_with_list(count, &get_parameter_names_response_struct::ParameterList,
                          &get_parameter_names_response_struct::ParameterListCount);
}
void get_parameter_names_response_struct_free(get_parameter_names_response_struct *s) { release(s); }

get_parameter_attributes_struct *get_parameter_attributes_struct_new(size_t count) {
    return make_with_list(count, &get_parameter_attributes_struct::ParameterNames,
                          &get_parameter_attributes_struct::ParameterNamesCount);
}
void get_parameter_attributes_struct_free(get_parameter_attributes_struct *s) { release(s); }
get_parameter_attributes_response_struct *get_parameter_attributes_response_struct_new(size_t count) {
    return make_with_list(count, &get_parameter_attributes_response_struct::ParameterList,
                          &get_parameter_attributes_response_struct::ParameterListCount);
}
void get_parameter_attributes_response_struct_free(get_parameter_attributes_response_struct *s) { release(s); }

set_parameter_attributes_struct *set_parameter_attributes_struct_new(size_t count) {
    return make_with_list(count, &set_parameter_attributes_struct::ParameterList,
                          &set_parameter_attributes_struct::ParameterListCount);
}
void set_parameter_attributes_struct_free(set_parameter_attributes_struct *s) { release(s); }
set_parameter_attributes_response_struct *set_parameter_attributes_response_struct_new(void) {
    return make<set_parameter_attributes_response_struct>();
}
void set_parameter_attributes_response_struct_free(set_parameter_attributes_response_struct *s) { release(s); }

add_object_struct *add_object_struct_new(const char *ObjectName, const char *ParameterKey) {
    auto *s = make<add_object_struct>();
    if (s) {
        s->ObjectName = cwmp_text_of(ObjectName);
        s->ParameterKey = cwmp_text_of(ParameterKey);
    }
    return s;
}
void add_object_struct_free(add_object_struct *s) { release(s); }
add_object_response_struct *add_object_response_struct_new(void) { return make<add_object_response_struct>(); }
void add_object_response_struct_free(add_object_response_struct *s) { release(s); }

delete_object_struct *delete_object_struct_new(const char *ObjectName, const char *ParameterKey) {
    auto *s = make<delete_object_struct>();
    if (s) {
        s->ObjectName = cwmp_text_of(ObjectName);
        s->ParameterKey = cwmp_text_of(ParameterKey);
    }
    return s;
}
void delete_object_struct_free(delete_object_struct *s) { release(s); }
delete_object_response_struct *delete_object_response_struct_new(void) {
    return make<delete_object_response_struct>();
}
void delete_object_response_struct_free(delete_object_response_struct *s) { release(s); }

reboot_struct *reboot_struct_new(const char *CommandKey) {
    auto *s = make<reboot_struct>();
    if (s) s->CommandKey = cwmp_text_of(CommandKey);
    return s;
}
void reboot_struct_free(reboot_struct *s) { release(s); }
reboot_response_struct *reboot_response_struct_new(void) { return make<reboot_response_struct>(); }
void reboot_response_struct_free(reboot_response_struct *s) { release(s); }

factory_reset_struct *factory_reset_struct_new(void) { return make<factory_reset_struct>(); }
void factory_reset_struct_free(factory_reset_struct *s) { release(s); }
factory_reset_response_struct *factory_reset_response_struct_new(void) {
    return make<factory_reset_response_struct>();
}
void factory_reset_response_struct_free(factory_reset_response_struct *s) { release(s); }

download_struct *download_struct_new(void) { return make<download_struct>(); }
void download_struct_free(download_struct *s) { release(s); }
download_response_struct *download_response_struct_new(void) { return make<download_response_struct>(); }
void download_response_struct_free(download_response_struct *s) { release(s); }

upload_struct *upload_struct_new(void) { return make<upload_struct>(); }
void upload_struct_free(upload_struct *s) { release(s); }
upload_response_struct *upload_response_struct_new(void) { return make<upload_response_struct>(); }
void upload_response_struct_free(upload_response_struct *s) { release(s); }

}  // extern "C"
