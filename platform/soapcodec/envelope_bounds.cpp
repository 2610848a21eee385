#include "platform/soapcodec/envelope_bounds.h"

#include <algorithm>
#include <atomic>

#include "platform/soapcodec/cwmp_codec.h"

namespace soapcodec {
namespace {

std::atomic<std::size_t> g_envelope_bytes{CWMP_MAX_ENVELOPE_BYTES};

}  // namespace

std::size_t envelope_byte_bound() { return g_envelope_bytes.load(std::memory_order_relaxed); }

std::size_t element_bound(std::size_t bytes) {
    return std::max<std::size_t>(CWMP_MAX_ELEMENTS, std::min(bytes, envelope_byte_bound()) / 16);
}

std::size_t list_entry_bound(std::size_t bytes) {
    return std::max<std::size_t>(CWMP_MAX_LIST_ENTRIES, std::min(bytes, envelope_byte_bound()) / 64);
}

}  // namespace soapcodec

extern "C" void cwmp_set_max_envelope_bytes(size_t bytes) {
    soapcodec::g_envelope_bytes.store(bytes ? bytes : static_cast<size_t>(CWMP_MAX_ENVELOPE_BYTES), std::memory_order_relaxed);
}

extern "C" size_t cwmp_get_max_envelope_bytes(void) { return soapcodec::envelope_byte_bound(); }
